// A client through the agent to a real VNC server: x11vnc sharing an Xvfb.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/scoped_environment.h"
#include "support/agent_harness.h"
#include "support/test_client.h"
#include "support/x11vnc.h"
#include "support/xvfb.h"

namespace kelomar {
namespace {

TEST(EndToEnd, ClientReachesX11vncOnXvfbThroughTheLanListener) {
    test::Xvfb xvfb;
    if (!xvfb.failure().empty()) {
        GTEST_SKIP() << xvfb.failure();
    }
    test::X11vnc vnc(xvfb.display());
    if (!vnc.failure().empty()) {
        GTEST_SKIP() << vnc.failure();
    }
    // Before the agent exists: its work thread reads DISPLAY.
    test::ScopedEnvironment display("DISPLAY", xvfb.display().c_str());
    test::AgentHarness harness;
    harness.preferences().set(Preferences::kVNCPort, vnc.port());
    harness.onMain([](Agent& agent) { agent.start(); });

    const std::uint16_t port = harness.onMain([](Agent& a) { return *a.lanPort(); });
    test::TestClient client(port, harness.onMain([](Agent& a) { return a.pairingInfo(); }));
    const nlohmann::json serverHello =
        nlohmann::json::parse(client.handshake(R"({"device":"iPad de prueba"})"));
    EXPECT_EQ(serverHello, nlohmann::json::parse(
                               R"({"displays":[{"x":0,"y":0,"width":1280,"height":800,)"
                               R"("main":true,"pixelWidth":1280,"pixelHeight":800}]})"));

    const std::string greeting = toString(client.receive());
    EXPECT_EQ(greeting.substr(0, 8), "RFB 003.") << greeting;
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    const ActiveSession session = harness.onMain([](Agent& a) { return a.sessions().front(); });
    EXPECT_EQ(session.device, "iPad de prueba");
    EXPECT_EQ(session.route, Route::lan);

    client.close();
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().empty(); }));
}

}  // namespace
}  // namespace kelomar
