// SPDX-License-Identifier: Apache-2.0
#include "relay/relay_fixture.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "agent/agent_identity.h"

namespace kelomar::test {

// Drives one relay process through a test: startRelay launches it, the connection helpers open
// WebSockets to its port, and the waiting helpers poll, since its output and counters change on
// its own schedule. Tokens and session ids that pass through newHost, connect and announcedSession
// gather in secrets_, which the teardown here looks for in the relay's output. A test that sends a
// credential by another route has to hand it to keepSecret itself. A test that never started a
// relay skips these checks.
void RelayTest::TearDown() {
    if (!relay_) {
        return;
    }
    // Stopped before the output is read, so that what the relay logs while shutting down is
    // searched too.
    const int exitCode = relay_->terminate(std::chrono::seconds(5));
    const std::string output = relay_->output();
    // A sanitizer's report, if any, is in the output.
    EXPECT_EQ(exitCode, 0) << output;
    // An empty string is found at position 0 of any output, so keeping one as a secret fails the
    // test.
    for (const std::string& secret : secrets_) {
        EXPECT_EQ(output.find(secret), std::string::npos) << "the relay logged a secret";
    }
    // Catches a logged authorization header even when its token was never kept.
    EXPECT_EQ(output.find("Bearer"), std::string::npos);
}

void RelayTest::startRelay(std::vector<std::string> flags,
                           const std::vector<std::string>& launcher) {
    // The defaults go in front so that a caller's flag comes after them and wins: {"--threads",
    // "1"} yields "--threads 4 --threads 1".
    flags.insert(flags.begin(),
                 {"--shutdown-timeout-ms", "500", "--threads", std::to_string(kRelayThreads)});
    relay_ = std::make_unique<RelayProcess>(flags, launcher);
}

bool RelayTest::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock is read, so even a limit of zero gives it one try; a
    // slow try can overrun the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool RelayTest::waitForOutput(const std::function<bool(const std::string&)>& done,
                              std::chrono::milliseconds limit) {
    return eventually([&] { return done(relay_->output()); }, limit);
}

HttpReply RelayTest::metricsWith(std::uint16_t port, const std::vector<std::string>& lines) {
    HttpReply reply;
    // The result is dropped on purpose: after a time-out the caller still gets the last reply to
    // assert on. Lines match as substrings, so "x 1" is also found in "x 10".
    eventually([&] {
        reply = httpGet(port, "/metrics");
        return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return reply.body.find(line) != std::string::npos;
        });
    });
    return reply;
}

bool RelayTest::healthy() {
    return eventually([&] {
        try {
            return httpGet(port(), "/healthz").body == "ok";
        } catch (const boost::system::system_error&) {
            return false;  // dropped at a cap that is about to free a place
        }
    });
}

std::uint16_t RelayTest::metricsPort() {
    static const std::regex kMetrics("serving metrics on 127\\.0\\.0\\.1:([0-9]+)");
    // Stays 0 until the log line appears, and 0 is what the caller gets after a time-out.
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

TestHost RelayTest::newHost() {
    const AgentIdentity identity = generateIdentity();
    TestHost host{identity.hostId(), identity.relayToken()};
    // Only the token is kept; the host's id may appear in the relay's output.
    keepSecret(host.token);
    return host;
}

std::unique_ptr<TestWebSocket> RelayTest::connect(const std::string& target,
                                                  std::optional<std::string> authorization) {
    if (authorization) {
        // Copied here, before the value is moved into the options below.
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

// Opens the host's side of a session that announcedSession read from its control connection, with
// the same bearer token as that connection.
std::unique_ptr<TestWebSocket> RelayTest::acceptSession(const TestHost& host,
                                                        const std::string& session) {
    return connect("/v1/accept?id=" + host.id + "&session=" + session, host.bearer());
}

std::string RelayTest::announcedSession(TestWebSocket& control) {
    // Takes the next event whatever it is, so messages due earlier on this connection must be
    // received first.
    const TestWebSocket::Event event = control.receive();
    const auto* message = std::get_if<TestWebSocket::Message>(&event);
    if (message == nullptr) {
        ADD_FAILURE() << "the control connection ended instead";
        // The failure is recorded without ending the test, so the caller goes on with an empty
        // session id.
        return {};
    }
    EXPECT_FALSE(message->binary);
    const nlohmann::json announcement = nlohmann::json::parse(message->payload);
    EXPECT_EQ(announcement.at("type"), "dovevev");
    const std::string session = announcement.at("session");
    keepSecret(session);
    return session;
}

}  // namespace kelomar::test
