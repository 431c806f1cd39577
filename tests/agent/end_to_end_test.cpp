// SPDX-License-Identifier: Apache-2.0
// A client through the agent to a real VNC server: x11vnc sharing an Xvfb.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/agent/agent_harness.h"
#include "support/network/test_client.h"
#include "support/programs/shared_desktop_test.h"

namespace kelomar {
namespace {

using test::SharedDesktopTest;

// Walks one session from start to end: handshake, the server's greeting, the client's proof, the
// listed session and its removal. The agent is only touched inside onMain() and waitFor(), which
// hand it to the lambdas, and what the test needs is returned by value.
TEST_F(SharedDesktopTest, ClientReachesX11vncThroughTheLanListener) {
    test::AgentHarness harness(test::realServerTiming(), nullptr, std::nullopt, desktopDisplays());
    // Set before start(), so that the agent begins with the port of this test's own VNC server.
    harness.preferences().set(Preferences::kVNCPort, vncPort());
    harness.onMain([](Agent& agent) { agent.start(); });

    const std::uint16_t port = harness.onMain([](Agent& a) { return *a.lanPort(); });
    test::TestClient client(port, harness.onMain([](Agent& a) { return *a.pairingInfo(); }));
    const nlohmann::json serverHello =
        nlohmann::json::parse(client.handshake(R"({"device":"iPad de prueba"})"));
    // Compares parsed JSON, so the order of members does not matter. The two raw strings are
    // joined into a single document.
    EXPECT_EQ(serverHello,
              nlohmann::json::parse(R"({"displays":[{"x":0,"y":0,"width":1280,"height":800,)"
                                    R"("main":true,"pixelWidth":1280,"pixelHeight":800}]})"));

    const std::string greeting = toString(client.receive());
    // An RFB server speaks first, with its version. Only the first 8 characters are compared,
    // which leaves the minor version open.
    EXPECT_EQ(greeting.substr(0, 8), "RFB 003.") << greeting;
    client.prove();
    // Asserted rather than expected, because front() on the next line needs a session to be there.
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    const ActiveSession session = harness.onMain([](Agent& a) { return a.sessions().front(); });
    EXPECT_EQ(session.device, "iPad de prueba");
    EXPECT_EQ(session.route, Route::lan);

    client.close();
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().empty(); }));
}

// The loss starts at the far end here: the VNC server dies while the client is still connected, so
// the agent has to close the client and record why.
TEST_F(SharedDesktopTest, AVNCServerKilledMidStreamEndsTheSessionAndTurnsTheRow) {
    test::AgentHarness harness(test::realServerTiming(), nullptr, std::nullopt,
                               makeDesktopDisplaySource());
    harness.preferences().set(Preferences::kVNCPort, vncPort());
    harness.onMain([](Agent& agent) { agent.start(); });
    // Waiting for true first makes the false at the end of the test a change brought about by the
    // kill, not a state left from before the first check.
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.screenSharingReachable() == true; }));

    const std::uint16_t port = harness.onMain([](Agent& a) { return *a.lanPort(); });
    test::TestClient client(port, harness.onMain([](Agent& a) { return *a.pairingInfo(); }));
    client.handshake("{}");
    client.receive();  // the server's version
    client.prove();
    EXPECT_FALSE(client.receive().empty());  // its security types: the stream flows
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));

    killVNCServer();
    EXPECT_TRUE(client.closedByAgent());
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().empty(); }));
    // Read only once the session list is empty, so lastEnded() has this session to report. The
    // reason tells a server that left from a client that closed.
    EXPECT_EQ(harness.onMain([](Agent& a) { return a.lastEnded()->reason; }),
              SessionEnd::vncServerLeft);
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.screenSharingReachable() == false; }));
}

}  // namespace
}  // namespace kelomar
