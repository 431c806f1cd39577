// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "relay/test_web_socket.h"
#include "support/programs/relay_process.h"

namespace kelomar::test {

// A host identity as the agent makes it: its id and its relay token.
struct TestHost {
    std::string id;
    std::string token;
    std::string bearer() const { return "Bearer " + token; }
};

// What the fixtures that run real kelomar-relay programs share: the secrets a
// test notes (tokens, session ids, passwords), which no relay may write to its
// output, and the relay's protocol as a host sees it. Main thread only.
class RelayTestBase : public ::testing::Test {
  protected:
    // Tries `done` until it holds; false when it does not within `limit`.
    // The relay's threads finish with a connection, or count a new one, a
    // moment after its peer has seen it end or open: what a test checks next
    // about the relay as a whole may need that moment.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

    void keepSecret(std::string text) { secrets_.push_back(std::move(text)); }
    // A new identity, its token kept secret.
    TestHost newHost();
    // The session of the next "dovevev" message on a control connection,
    // kept secret.
    std::string announcedSession(TestWebSocket& control);
    // Stops `relay` with SIGTERM and checks that its output holds no secret
    // and no bearer token: its exit status.
    int stopRelay(RelayProcess& relay);

  private:
    std::vector<std::string> secrets_;
};

}  // namespace kelomar::test
