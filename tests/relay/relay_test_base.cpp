// SPDX-License-Identifier: Apache-2.0
#include "relay/relay_test_base.h"

#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "agent/agent_identity.h"

namespace kelomar::test {

// Shared steps of the relay fixtures: polling, new host identities, reading a session announcement
// and stopping a relay. newHost and announcedSession note each token and session id they hand out
// in secrets_, and stopRelay searches the relay's output for every entry. A secret must therefore
// be noted before the relay that saw it is stopped.
bool RelayTestBase::eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TestHost RelayTestBase::newHost() {
    const AgentIdentity identity = generateIdentity();
    TestHost host{identity.hostId(), identity.relayToken()};
    keepSecret(host.token);
    return host;
}

std::string RelayTestBase::announcedSession(TestWebSocket& control) {
    const TestWebSocket::Event event = control.receive();
    const auto* message = std::get_if<TestWebSocket::Message>(&event);
    // ADD_FAILURE does not leave the test, so the caller goes on with an empty session id.
    if (message == nullptr) {
        ADD_FAILURE() << "the control connection ended instead";
        return {};
    }
    EXPECT_FALSE(message->binary);
    const nlohmann::json announcement = nlohmann::json::parse(message->payload);
    EXPECT_EQ(announcement.at("type"), "dovevev");
    const std::string session = announcement.at("session");
    keepSecret(session);
    return session;
}

int RelayTestBase::stopRelay(RelayProcess& relay) {
    const int status = relay.terminate(std::chrono::seconds(5));
    // Read after terminate, so that what the relay writes while stopping is searched too.
    const std::string output = relay.output();
    for (const std::string& secret : secrets_) {
        EXPECT_EQ(output.find(secret), std::string::npos) << "the relay logged a secret";
    }
    // Also catches an authorization value whose token was not given to keepSecret.
    EXPECT_EQ(output.find("Bearer"), std::string::npos);
    return status;
}

}  // namespace kelomar::test
