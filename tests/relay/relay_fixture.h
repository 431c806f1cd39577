// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "relay/relay_test_base.h"
#include "relay/test_web_socket.h"
#include "support/programs/relay_process.h"

namespace kelomar::test {

// Runs one kelomar-relay per test and talks to it as hosts and clients do.
// Every token, session id and payload a test uses is noted as a secret; when
// the test ends the relay is stopped with SIGTERM, must exit with 0, and
// must not have written any secret to its output.
class RelayTest : public RelayTestBase {
  protected:
    void TearDown() override;

    // More threads than this machine may have cores, so that sessions, their
    // peers and the shared tables meet on different threads in every test.
    static constexpr int kRelayThreads = 4;

    // Starts the relay with a short shutdown bound, kRelayThreads threads and
    // `flags`, which may override both; `launcher` goes before the program
    // (see RelayProcess).
    void startRelay(std::vector<std::string> flags = {},
                    const std::vector<std::string>& launcher = {});
    RelayProcess& relay() { return *relay_; }
    std::uint16_t port() const { return relay_->port(); }
    // Reads the relay's output until `done` holds for it; false when it does
    // not within `limit`.
    bool waitForOutput(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds limit = TestWebSocket::kLimit);
    // GET /metrics from `port` once it holds every one of `lines` (or the
    // last reply after TestWebSocket::kLimit).
    static HttpReply metricsWith(std::uint16_t port, const std::vector<std::string>& lines);
    // Whether GET /healthz is answered "ok" within TestWebSocket::kLimit.
    bool healthy();
    // The port of --metrics-listen 127.0.0.1:0, as the relay logs it.
    std::uint16_t metricsPort();

    // Connections; `tls` is a client context trusting the relay, or nullptr.
    std::unique_ptr<TestWebSocket> connect(const std::string& target,
                                           std::optional<std::string> authorization = {});
    std::unique_ptr<TestWebSocket> connectHost(const TestHost& host);
    std::unique_ptr<TestWebSocket> connectClient(const std::string& hostId);
    std::unique_ptr<TestWebSocket> acceptSession(const TestHost& host, const std::string& session);

    asio::ssl::context* tls_ = nullptr;

  private:
    std::unique_ptr<RelayProcess> relay_;
};

}  // namespace kelomar::test
