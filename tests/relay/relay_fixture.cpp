// SPDX-License-Identifier: Apache-2.0
#include "relay/relay_fixture.h"

#include <algorithm>
#include <regex>

namespace kelomar::test {

// Drives one relay process for a test: startRelay launches it, the waiting helpers poll its output
// or HTTP replies until a condition holds, and the connection helpers all go through connect to
// open WebSockets on its port. startRelay has to come before the helpers that use relay_, which is
// null until then. Teardown takes that null to mean there is no relay to stop.
void RelayTest::TearDown() {
    if (!relay_) {
        return;
    }
    // A sanitizer's report, if any, is in the output.
    EXPECT_EQ(stopRelay(*relay_), 0) << relay_->output();
}

void RelayTest::startRelay(std::vector<std::string> flags,
                           const std::vector<std::string>& launcher) {
    // Put in front of the caller's flags, so that a test's own value for the same flag comes later
    // and overrides these.
    flags.insert(flags.begin(),
                 {"--shutdown-timeout-ms", "500", "--threads", std::to_string(kRelayThreads)});
    relay_ = std::make_unique<RelayProcess>(flags, launcher);
}

bool RelayTest::waitForOutput(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds limit) {
    return eventually([&] { return done(relay_->output()); }, limit);
}

HttpReply RelayTest::metricsWith(std::uint16_t port, const std::vector<std::string>& lines) {
    HttpReply reply;
    eventually(
        [&] {
            // Kept outside the lambda, so the last reply is returned even when a line never showed
            // up; the caller has to check the body.
            reply = httpGet(port, "/metrics");
            return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return reply.body.find(line) != std::string::npos;
            });
        },
        TestWebSocket::kLimit);
    return reply;
}

bool RelayTest::healthy() {
    return eventually(
        [&] {
            try {
                return httpGet(port(), "/healthz").body == "ok";
            } catch (const boost::system::system_error&) {
                return false;  // dropped at a cap that is about to free a place
            }
        },
        TestWebSocket::kLimit);
}

std::uint16_t RelayTest::metricsPort() {
    static const std::regex kMetrics("serving metrics on 127\\.0\\.0\\.1:([0-9]+)");
    std::uint16_t port = 0;
    waitForOutput([&](const std::string& output) {
        std::smatch match;
        if (std::regex_search(output, match, kMetrics)) {
            port = static_cast<std::uint16_t>(std::stoi(match[1]));
        }
        return port != 0;
    });
    return port;
}

std::unique_ptr<TestWebSocket> RelayTest::connect(const std::string& target,
                                                  std::optional<std::string> authorization) {
    if (authorization) {
        // Has to come before the move below, which takes the string away.
        keepSecret(*authorization);
    }
    return std::make_unique<TestWebSocket>(port(), target,
                                           TestWebSocket::Options{std::move(authorization), tls_});
}

std::unique_ptr<TestWebSocket> RelayTest::connectHost(const TestHost& host) {
    return connect("/v1/host?id=" + host.id, host.bearer());
}

std::unique_ptr<TestWebSocket> RelayTest::connectClient(const std::string& hostId) {
    return connect("/v1/connect?id=" + hostId);
}

std::unique_ptr<TestWebSocket> RelayTest::acceptSession(const TestHost& host,
                                                        const std::string& session) {
    return connect("/v1/accept?id=" + host.id + "&session=" + session, host.bearer());
}

}  // namespace kelomar::test
