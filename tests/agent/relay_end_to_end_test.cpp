// SPDX-License-Identifier: Apache-2.0
// Clients through the real kelomar-relay to the agent: the relay path end to
// end, bulk integrity, a relay that dies and comes back, and the session
// limit as a client at the relay sees it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/agent/agent_harness.h"
#include "support/network/stand_in_vnc.h"
#include "support/network/test_client.h"
#include "support/network/transfer.h"
#include "support/programs/relay_process.h"
#include "support/programs/shared_desktop_test.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using test::AgentHarness;
using test::RelayProcess;
using test::RelayTestClient;
using test::SharedDesktopTest;

// The relay's back-off and pings at a fraction of the product's, so that a
// reconnection takes a moment rather than seconds.
Timing relayTiming() {
    // Starts from fastTiming, so every value not set below, the session timings included, stays as
    // the other agent tests have it.
    Timing timing = test::fastTiming();
    timing.relayBackoffStart = 20ms;
    timing.relayBackoffCeiling = 200ms;
    timing.relayPingInterval = 200ms;
    timing.relayPingTimeout = 500ms;
    return timing;
}

// Serves both ends: the agent is given this address as its relay, and connectURL builds on it, so
// host and client meet at the same process. The port is read from the running relay, so the relay
// has to exist first.
std::string relayBase(const RelayProcess& relay) {
    return "ws://127.0.0.1:" + std::to_string(relay.port());
}

std::string connectURL(const RelayProcess& relay, const PairingInfo& pairing) {
    return relayBase(relay) + "/v1/connect?id=" + pairing.hostId;
}

// Copied out on the agent's main context, so the caller holds a value of its own. The optional is
// dereferenced unchecked: the agent must have its pairing by then, though it need not have been
// started, as the last test shows.
PairingInfo pairingOf(AgentHarness& harness) {
    return harness.onMain([](Agent& agent) { return *agent.pairingInfo(); });
}

// Compares the whole state, not just its kind. It has the shape waitFor wants of a predicate, so
// it is passed there by name.
bool online(Agent& agent) {
    return agent.relayState() == RelayState::online();
}

// Starts the agent with its VNC server at `vncPort`; true once it is online
// at the relay.
bool startOnline(AgentHarness& harness, std::uint16_t vncPort) {
    // The port is in the preferences before the agent starts, so that no session can begin with
    // another one.
    harness.preferences().set(Preferences::kVNCPort, vncPort);
    harness.onMain([](Agent& agent) { agent.start(); });
    // Handed back rather than asserted: gtest's fatal assertions work only in functions that
    // return void, so the callers wrap this in ASSERT_TRUE.
    return harness.waitFor(online);
}

TEST_F(SharedDesktopTest, ClientReachesX11vncThroughTheRelay) {
    RelayProcess relay({});
    Timing timing = relayTiming();
    // Only the session timings give way to those for a real server; the relay's back-off and pings
    // stay quick.
    timing.session = test::realServerTiming().session;
    AgentHarness harness(timing, nullptr, relayBase(relay), desktopDisplays());
    ASSERT_TRUE(startOnline(harness, vncPort()));

    RelayTestClient client(connectURL(relay, pairingOf(harness)), pairingOf(harness));
    // A hello that is not JSON makes parse throw, and a missing field makes at() throw; gtest
    // reports either as a failure of this test.
    const nlohmann::json serverHello =
        nlohmann::json::parse(client.handshake(R"({"device":"iPhone de viaje"})"));
    EXPECT_EQ(serverHello.at("displays").at(0).at("width"), 1280);
    const std::string greeting = toString(client.receive());
    // The minor version is the real server's choice, so only the first eight characters count:
    // "RFB 003.008\n" and "RFB 003.003\n" both pass.
    EXPECT_EQ(greeting.substr(0, 8), "RFB 003.") << greeting;
    client.prove();

    // The agent lists the session in its own time, and front() below needs a list that is not
    // empty.
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    const ActiveSession session = harness.onMain([](Agent& a) { return a.sessions().front(); });
    EXPECT_EQ(session.device, "iPhone de viaje");
    EXPECT_EQ(session.route, Route::relay);
    client.close();
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().empty(); }));
}

TEST(RelayEndToEnd, GigabyteEachWayThroughTheRelayArrivesIntact) {
    // Locals are destroyed in reverse order: the client goes first, then the agent, the relay and
    // last the VNC server, so each outlives whatever connects to it.
    test::TransferVNC vnc;
    RelayProcess relay({});
    AgentHarness harness(relayTiming(), nullptr, relayBase(relay));
    ASSERT_TRUE(startOnline(harness, vnc.port()));

    RelayTestClient client(connectURL(relay, pairingOf(harness)), pairingOf(harness));
    // 1 << 30 is 1,073,741,824 bytes. The 3 is the seed of the pattern, and the same number picks
    // this transfer's digests at the server below.
    const test::TransferDigests seen = test::transfer(client, std::uint64_t{1} << 30, 3);
    const test::TransferDigests server = vnc.digests(3);
    // Compared crosswise: what one end sent is what the other must have received.
    EXPECT_EQ(seen.sent, server.received);
    EXPECT_EQ(seen.received, server.sent);
}

TEST(RelayEndToEnd, AgentComesBackAfterTheRelayDiesAndLanSessionsCarryOn) {
    test::StandInVNC vnc(test::StandInVNC::greetAndHold());
    // Held by pointer so that the test can destroy the process and later start another in its
    // place. The vector is spelled out because make_unique cannot deduce a type from bare braces.
    auto relay = std::make_unique<RelayProcess>(std::vector<std::string>{});
    // Noted while the relay lives: the agent's relay address is fixed when the harness is built,
    // so the replacement must listen on this same port.
    const std::uint16_t port = relay->port();
    AgentHarness harness(relayTiming(), nullptr, relayBase(*relay));
    ASSERT_TRUE(startOnline(harness, vnc.port()));

    const std::uint16_t lanPort = harness.onMain([](Agent& a) { return *a.lanPort(); });
    test::TestClient lan(lanPort, pairingOf(harness));
    lan.handshake(R"({"device":"en casa"})");
    EXPECT_EQ(toString(lan.receive()), "RFB 003.008\n");
    lan.prove();
    auto remote = std::make_unique<RelayTestClient>(connectURL(*relay, pairingOf(harness)),
                                                    pairingOf(harness));
    remote->handshake(R"({"device":"fuera"})");
    EXPECT_EQ(toString(remote->receive()), "RFB 003.008\n");
    remote->prove();
    // Both sessions must be listed before the relay dies; otherwise the later wait for exactly one
    // could be met by a session that had yet to appear.
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 2; }));

    relay.reset();  // killed, mid-session
    // Only the kind is compared, because an offline state also carries a message whose wording
    // does not matter here.
    ASSERT_TRUE(
        harness.waitFor([](Agent& a) { return a.relayState().kind == RelayState::Kind::offline; }));
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    // The one left must be the LAN client's, which shows that the relayed session ended and the
    // direct one did not.
    EXPECT_EQ(harness.onMain([](Agent& a) { return a.sessions().front().device; }), "en casa");

    relay = std::make_unique<RelayProcess>(
        std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    // Nobody calls start() again: the agent has to find the new relay by its own retries.
    ASSERT_TRUE(harness.waitFor(online));
    RelayTestClient again(connectURL(*relay, pairingOf(harness)), pairingOf(harness));
    again.handshake(R"({"device":"fuera otra vez"})");
    EXPECT_EQ(toString(again.receive()), "RFB 003.008\n");
    again.prove();

    // The LAN session never noticed.
    lan.send(asBytes("still here"));
    // Two again: the LAN session from before and the new one through the second relay.
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 2; }));
}

TEST(RelayEndToEnd, WithFourLiveSessionsTheRelayClientTimesOut) {
    test::StandInVNC vnc(test::StandInVNC::greetAndHold());
    // Shortened so that the fifth client's wait for the agent ends soon.
    RelayProcess relay({"--pending-timeout-ms", "300"});
    AgentHarness harness(relayTiming(), nullptr, relayBase(relay));
    ASSERT_TRUE(startOnline(harness, vnc.port()));

    const std::uint16_t lanPort = harness.onMain([](Agent& a) { return *a.lanPort(); });
    // Kept until the test ends, so that the four connections stay open while the fifth client
    // tries.
    std::vector<std::unique_ptr<test::TestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<test::TestClient>(lanPort, pairingOf(harness)));
        clients.back()->handshake("{}");
        // The VNC greeting, read and dropped: only the session count matters here.
        clients.back()->receive();
        clients.back()->prove();
    }
    // The limit is reached only once all four are listed; a relay client that came sooner might
    // still find a place.
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 4; }));

    RelayTestClient fifth(connectURL(relay, pairingOf(harness)), pairingOf(harness));
    EXPECT_EQ(fifth.ending(), TransportError(TransportError::Kind::relayTimeout));
    // Turning one client away must not cost the agent its own connection to the relay.
    EXPECT_EQ(harness.onMain([](Agent& a) { return a.relayState(); }), RelayState::online());
}

TEST(RelayEndToEnd, ClientOfAHostThatIsNotOnlineHearsSo) {
    RelayProcess relay({});
    AgentHarness harness(relayTiming());  // remote access off: never registers
    // The id is a genuine one, but no agent has registered it at this relay, so the client should
    // be told that the host is offline rather than wait for it.
    RelayTestClient client(connectURL(relay, pairingOf(harness)), pairingOf(harness));
    EXPECT_EQ(client.ending(), TransportError(TransportError::Kind::hostOffline));
}

}  // namespace
}  // namespace kelomar
