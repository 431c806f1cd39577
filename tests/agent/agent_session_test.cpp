// SPDX-License-Identifier: Apache-2.0
// Sessions through the agent's LAN listener, from a test client to a
// stand-in VNC server, on loopback.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "noise/noise_error.h"
#include "support/agent/agent_harness.h"
#include "support/environment/scoped_environment.h"
#include "support/network/stand_in_vnc.h"
#include "support/network/test_client.h"
#include "support/programs/wedged_x_server.h"

namespace kelomar {
namespace {

using test::AgentHarness;
using test::StandInVNC;
using test::TestClient;

class AgentSessionTest : public ::testing::Test {
  protected:
    AgentSessionTest() : AgentSessionTest(test::fastTiming()) {}
    explicit AgentSessionTest(Timing timing) : harness(timing) {}

    void useVNC(StandInVNC& vnc) { harness.preferences().set(Preferences::kVNCPort, vnc.port()); }

    std::uint16_t port() {
        return harness.onMain([](Agent& agent) { return agent.lanPort().value_or(0); });
    }

    PairingInfo pairing() {
        return harness.onMain([](Agent& agent) { return *agent.pairingInfo(); });
    }

    std::vector<ActiveSession> sessions() {
        return harness.onMain([](Agent& agent) { return agent.sessions(); });
    }

    std::unique_ptr<TestClient> connect(
        const asio::ip::address& from = asio::ip::address_v4::loopback()) {
        return std::make_unique<TestClient>(TestClient::Target(port(), from), pairing());
    }

    void SetUp() override {
        harness.onMain([](Agent& agent) { agent.start(); });
    }

    AgentHarness harness;
};

TEST_F(AgentSessionTest, ClientReachesTheVNCServerAndIsListedUntilItLeaves) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    auto client = connect();
    const std::string serverHello = client->handshake(R"({"device":"iPad de Ana"})");
    EXPECT_TRUE(nlohmann::json::parse(serverHello).at("displays").is_array()) << serverHello;
    EXPECT_EQ(toString(client->receive()), "RFB 003.008\n");
    EXPECT_TRUE(sessions().empty());  // not before the client has proven itself
    client->prove();

    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    const ActiveSession listed = sessions().front();
    EXPECT_EQ(listed.device, "iPad de Ana");
    EXPECT_EQ(listed.route, Route::lan);
    EXPECT_EQ(listed.id.size(), 36u);
    EXPECT_EQ(harness.preferences().value(Preferences::kHasPairedDevice), true);

    client->close();
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().empty(); }));
    EXPECT_EQ(harness.onMain([](Agent& a) { return a.lastEnded()->session; }), listed);
    EXPECT_EQ(harness.onMain([](Agent& a) { return a.lastEnded()->reason; }),
              SessionEnd::clientLeft);
}

TEST_F(AgentSessionTest, ServerHelloReportsTheDisplaysAsTheyAreAtEachHandshake) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    EXPECT_EQ(connect()->handshake("{}"), R"({"displays":[]})");

    harness.displays().set({{0, 0, 1512, 982, true, 3024, 1964},
                            {1512, -200, 2560, 1440, false, std::nullopt, std::nullopt}});
    EXPECT_EQ(connect()->handshake("{}"),
              R"({"displays":[{"x":0,"y":0,"width":1512,"height":982,"main":true,)"
              R"("pixelWidth":3024,"pixelHeight":1964},)"
              R"({"x":1512,"y":-200,"width":2560,"height":1440,"main":false}]})");
}

// The layout is served from a value kept current off the work thread: an X
// server that takes connections and never answers holds no handshake up.
TEST(AgentSessionDisplaysTest, HandshakesGoOnWhileTheXServerIsWedged) {
    test::WedgedXServer wedged;
    ASSERT_FALSE(wedged.display().empty());
    test::ScopedEnvironment display("DISPLAY", wedged.display().c_str());
    AgentHarness harness(test::fastTiming(), nullptr, std::nullopt, makeDesktopDisplaySource());
    harness.onMain([](Agent& agent) { agent.start(); });
    StandInVNC vnc(StandInVNC::greetAndHold());
    harness.preferences().set(Preferences::kVNCPort, vnc.port());
    const auto port = harness.onMain([](Agent& agent) { return agent.lanPort().value_or(0); });
    const auto pairing = harness.onMain([](Agent& agent) { return *agent.pairingInfo(); });

    for (int i = 0; i < 2; ++i) {
        TestClient client(port, pairing);
        EXPECT_EQ(client.handshake("{}"), R"({"displays":[]})");
        EXPECT_EQ(toString(client.receive()), "RFB 003.008\n");
    }
    // All the while, the display source was waiting on that server.
    EXPECT_TRUE(wedged.waitForClients(1, std::chrono::seconds(10)));
}

TEST_F(AgentSessionTest, ClientWithoutDeviceNameIsListedAsIPhone) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    auto client = connect();
    client->handshake("not json");
    client->receive();
    client->prove();
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    EXPECT_EQ(sessions().front().device, "iPhone");
}

TEST_F(AgentSessionTest, FifthConnectionIsClosedUntilOneOfFourEnds) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connect());
        clients.back()->handshake(R"({"device":"d)" + std::to_string(i) + R"("})");
        clients.back()->receive();
        clients.back()->prove();
    }
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 4; }));

    auto fifth = connect();
    EXPECT_TRUE(fifth->closedByAgent());
    EXPECT_EQ(sessions().size(), 4u);

    clients.front()->close();
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 3; }));
    auto next = connect();
    next->handshake("{}");
    EXPECT_EQ(toString(next->receive()), "RFB 003.008\n");
}

// Anyone on the network can open connections: however many sit idle, a
// paired device still gets its session.
TEST_F(AgentSessionTest, IdleConnectionsCannotKeepAPairedDeviceOut) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 12; ++i) {
        idle.push_back(connect());
    }
    auto client = connect();
    client->handshake(R"({"device":"mío"})");
    EXPECT_EQ(toString(client->receive()), "RFB 003.008\n");
    client->prove();
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    EXPECT_EQ(sessions().front().device, "mío");
    EXPECT_TRUE(idle.front()->closedByAgent());
}

// Message 1 proves nothing: whoever saw one can send it again and gets a
// message 2 it cannot read. Such a session is never listed, never marks a
// device as paired, and ends at the handshake time-out.
TEST_F(AgentSessionTest, AReplayedFirstMessageIsNeverASession) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    const PairingInfo paired = pairing();
    NoiseInitiator initiator(X25519PrivateKey::generate(), TestClient::publicKeyOf(paired),
                             SecretBytes::copyOf(paired.psk));
    const Bytes message1 = initiator.writeHello(asBytes(R"({"device":"iPad de Ana"})"));
    for (int replay = 0; replay < 2; ++replay) {
        auto attacker = connect();
        attacker->writeMessage(message1);
        EXPECT_FALSE(attacker->readMessage().empty());  // message 2
        EXPECT_TRUE(attacker->closedByAgent());
    }
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(harness.preferences().value(Preferences::kHasPairedDevice), std::nullopt);
}

// The VNC server sees only the sessions' connections (the reachability
// probe stays away), and no time-out ends a session while a test sets up the
// order of events around it.
class PatientSessionTest : public AgentSessionTest {
  public:
    PatientSessionTest() : AgentSessionTest(patientTiming()) {}

    static Timing patientTiming() {
        Timing timing = test::fastTiming();
        timing.probeInterval = std::chrono::hours(1);
        timing.session.handshakeTimeout = std::chrono::seconds(10);
        timing.session.vncConnectTimeout = std::chrono::seconds(10);
        return timing;
    }
};

// A replayed message 1 (a paired device's, captured) is answered, and so
// costs the VNC server a connection; replays from two sources, between paired devices coming in,
// never take it past one connection per session, and never cost a proven
// session its place.
TEST_F(PatientSessionTest, ReplayedFirstMessagesNeverTakeTheVNCServerPastFourConnections) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    const PairingInfo paired = pairing();
    NoiseInitiator initiator(test::deviceKey(), TestClient::publicKeyOf(paired),
                             SecretBytes::copyOf(paired.psk));
    const Bytes message1 = initiator.writeHello(asBytes("{}"));
    std::vector<std::unique_ptr<TestClient>> replays;
    std::vector<std::unique_ptr<TestClient>> owners;
    for (int owner = 0; owner < 4; ++owner) {
        for (const asio::ip::address& from :
             {asio::ip::address(asio::ip::address_v4::loopback()),
              asio::ip::address(asio::ip::address_v6::loopback())}) {
            replays.push_back(connect(from));
            replays.back()->writeMessage(message1);
            EXPECT_FALSE(replays.back()->readMessage().empty());  // message 2
        }
        owners.push_back(connect());
        owners.back()->handshake("{}");
        EXPECT_EQ(toString(owners.back()->receive()), "RFB 003.008\n");
        owners.back()->prove();
        ASSERT_TRUE(
            harness.waitFor([&](Agent& a) { return a.sessions().size() == owners.size(); }));
    }
    EXPECT_EQ(vnc.mostOpenAtOnce(), 4u);
    for (const auto& replay : replays) {
        EXPECT_TRUE(replay->closedByAgent());
    }
    EXPECT_EQ(sessions().size(), 4u);
    EXPECT_FALSE(harness.onMain([](Agent& a) { return a.lastEnded().has_value(); }));
}

// Slots that fill while a client is in its handshake turn it away before
// message 2, which its client reads as a busy computer.
TEST_F(PatientSessionTest, AHandshakeThatFindsEverySlotProvenIsClosedBeforeMessage2) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    auto fifth = connect();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connect());
        clients.back()->handshake("{}");
        clients.back()->receive();
        clients.back()->prove();
    }
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 4; }));
    EXPECT_THROW(fifth->handshake("{}"), boost::system::system_error);
    EXPECT_EQ(vnc.accepted(), 4u);
    EXPECT_EQ(sessions().size(), 4u);
}

// Idle connections from its own address, however many, do not displace a
// client whose message 1 has opened: it still proves itself.
TEST_F(PatientSessionTest, IdleConnectionsDoNotDisplaceAHandshakeUnderWay) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    auto client = connect();
    client->handshake(R"({"device":"mío"})");
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(connect());
    }
    // The fifth and sixth displaced the first two: all six were admitted.
    EXPECT_TRUE(idle[0]->closedByAgent());
    EXPECT_TRUE(idle[1]->closedByAgent());
    EXPECT_EQ(toString(client->receive()), "RFB 003.008\n");
    client->prove();
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    EXPECT_EQ(sessions().front().device, "mío");
}

// The reachability probe knocks on the VNC server only while no session
// holds a connection to it: beside four sessions a probe would be a fifth.
TEST(AgentSessionProbeTest, TheProbeKeepsAwayWhileSessionsHoldTheVNCServer) {
    Timing timing = PatientSessionTest::patientTiming();
    timing.probeInterval = std::chrono::milliseconds(10);
    AgentHarness harness(timing);
    StandInVNC vnc(StandInVNC::greetAndHold());
    harness.preferences().set(Preferences::kVNCPort, vnc.port());
    harness.onMain([](Agent& agent) { agent.start(); });
    ASSERT_TRUE(harness.waitFor([&](Agent&) { return vnc.accepted() > 0; }));  // it probes
    const std::uint16_t port = harness.onMain([](Agent& a) { return a.lanPort().value_or(0); });
    const PairingInfo paired = harness.onMain([](Agent& a) { return *a.pairingInfo(); });
    std::vector<std::unique_ptr<TestClient>> clients;
    std::size_t acceptedWithOne = 0;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<TestClient>(port, paired));
        clients.back()->handshake("{}");
        EXPECT_EQ(toString(clients.back()->receive()), "RFB 003.008\n");
        clients.back()->prove();
        ASSERT_TRUE(
            harness.waitFor([&](Agent& a) { return a.sessions().size() == clients.size(); }));
        if (clients.size() == 1) {
            acceptedWithOne = vnc.accepted();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // fifteen probe intervals
    EXPECT_EQ(vnc.accepted(), acceptedWithOne + 3);               // the sessions' own, nothing more
    EXPECT_EQ(vnc.mostOpenAtOnce(), 4u);
    EXPECT_TRUE(harness.onMain([](Agent& a) { return a.screenSharingReachable() == true; }));
}

// The handshake time-out covers the handshake only: a VNC server slow to
// accept after it has the VNC connect time-out to do so.
TEST(AgentSessionVNCTest, ASlowVNCAcceptIsNotTheHandshakeTimingOut) {
    Timing timing = test::fastTiming();
    timing.probeInterval = std::chrono::hours(1);  // nothing else knocks on the server
    timing.session.vncConnectTimeout = std::chrono::seconds(10);
    AgentHarness harness(timing);
    harness.onMain([](Agent& agent) { agent.start(); });
    // A VNC server whose queue of connections to accept is full: the agent's
    // connection is taken only once it retries, a second after its first try.
    asio::io_context io;
    tcp::acceptor server(io, tcp::v4());
    server.bind({asio::ip::address_v4::loopback(), 0});
    server.listen(0);
    tcp::socket filler(io);
    filler.connect(server.local_endpoint());
    harness.preferences().set(Preferences::kVNCPort, server.local_endpoint().port());

    TestClient client(harness.onMain([](Agent& a) { return *a.lanPort(); }),
                      harness.onMain([](Agent& a) { return *a.pairingInfo(); }));
    client.handshake("{}");
    std::this_thread::sleep_for(timing.session.handshakeTimeout * 2);
    server.accept();  // the filler, making room
    tcp::socket agent(io);
    server.async_accept(agent, [&agent](const boost::system::error_code& error) {
        if (!error) {
            asio::write(agent, asio::buffer(std::string_view("RFB 003.008\n")));
        }
    });
    io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(toString(client.receive()), "RFB 003.008\n");
    client.prove();
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
}

TEST_F(AgentSessionTest, SilentClientIsDroppedAtTheHandshakeTimeOut) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    auto client = connect();
    EXPECT_TRUE(client->closedByAgent());
    EXPECT_TRUE(sessions().empty());
    EXPECT_EQ(harness.preferences().value(Preferences::kHasPairedDevice), std::nullopt);
}

TEST_F(AgentSessionTest, WrongPskGetsMessage2AndEndsAtItsFirstTransportMessage) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    PairingInfo wrong = pairing();
    wrong.psk = SecretBytes::copyOf(Bytes(32, 0x11));
    TestClient client(port(), wrong);
    try {
        client.handshake("{}");
        FAIL() << "the server hello opened with the wrong psk";
    } catch (const NoiseFailure& failure) {
        EXPECT_EQ(failure.error(), NoiseError::decryptFailed);  // message 2 came, and failed
    }
    client.writeMessage(Bytes(40, 0x22));
    EXPECT_TRUE(client.closedByAgent());
}

TEST_F(AgentSessionTest, ForgedOrShortFirstMessagesEndOnlyThatSession) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    for (const Bytes& first : {Bytes(95, 1), Bytes(96, 1), Bytes(300, 2), Bytes{}}) {
        auto bad = connect();
        bad->writeMessage(first);
        EXPECT_TRUE(bad->closedByAgent()) << first.size();
    }
    auto good = connect();
    good->handshake("{}");
    EXPECT_EQ(toString(good->receive()), "RFB 003.008\n");
}

TEST_F(AgentSessionTest, AClientThatVanishesMidFrameFreesItsSlot) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    auto client = connect();
    client->handshake("{}");
    client->receive();
    client->prove();
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    // The start of a frame of 1000 bytes, and then nothing ever again.
    const std::array<std::uint8_t, 12> partial{0x03, 0xe8};
    asio::write(client->socket(), asio::buffer(partial));
    if (!client->vanish()) {
        GTEST_SKIP() << "a silent close needs CAP_NET_ADMIN";
    }
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().empty(); }));
    EXPECT_EQ(harness.onMain([](Agent& a) { return a.lastEnded()->reason; }),
              SessionEnd::connectionLost);
}

TEST_F(AgentSessionTest, WithoutAVNCServerTheSessionEndsAfterMessage2) {
    harness.preferences().set(Preferences::kVNCPort, 1);  // nothing listens there
    auto client = connect();
    EXPECT_NO_THROW(client->handshake("{}"));
    EXPECT_TRUE(client->closedByAgent());
    EXPECT_TRUE(sessions().empty());
}

TEST_F(AgentSessionTest, DataTheVNCServerSendsBeforeClosingStillArrives) {
    StandInVNC vnc([](tcp::socket& socket) {
        const Bytes burst(200'000, 0x5C);  // several chunks
        asio::write(socket, asio::buffer(burst));
        socket.shutdown(tcp::socket::shutdown_send);
    });
    useVNC(vnc);
    auto client = connect();
    client->handshake("{}");
    std::size_t received = 0;
    while (received < 200'000) {
        const Bytes chunk = client->receive();
        EXPECT_LE(chunk.size(), 65'519u);
        EXPECT_EQ(chunk, Bytes(chunk.size(), 0x5C));
        received += chunk.size();
    }
    EXPECT_EQ(received, 200'000u);
    EXPECT_TRUE(client->closedByAgent());
}

TEST_F(AgentSessionTest, BytesFlowBothWaysUnchanged) {
    StandInVNC vnc([](tcp::socket& socket) {
        // Echoes everything back.
        std::array<std::uint8_t, 4096> buffer;
        boost::system::error_code error;
        for (;;) {
            const std::size_t n = socket.read_some(asio::buffer(buffer), error);
            if (error || (asio::write(socket, asio::buffer(buffer.data(), n), error), error)) {
                return;
            }
        }
    });
    useVNC(vnc);
    auto client = connect();
    client->handshake("{}");
    for (const std::string text : {"a", "FramebufferUpdateRequest", ""}) {
        client->send(asBytes(text));
        if (!text.empty()) {
            EXPECT_EQ(toString(client->receive()), text);
        }
    }
}

TEST_F(AgentSessionTest, UnpairingEndsSessionsAndOldPairingsNoLongerWork) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    const PairingInfo before = pairing();
    auto client = connect();
    client->handshake("{}");
    client->receive();
    client->prove();
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));

    harness.onMain([](Agent& agent) { agent.unpairAll(); });
    EXPECT_TRUE(client->closedByAgent());
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().empty(); }));

    const PairingInfo after = pairing();
    EXPECT_NE(after.hostId, before.hostId);
    EXPECT_NE(after.hostPublicKey, before.hostPublicKey);
    EXPECT_FALSE(after.psk == before.psk);
    EXPECT_EQ(harness.advertiser().hostId(), after.hostId);

    TestClient old(port(), before);  // its message 1 no longer authenticates
    EXPECT_THROW(old.handshake("{}"), boost::system::system_error);
}

TEST_F(AgentSessionTest, UnpairingThatCannotBeStoredEndsSessionsButKeepsThePairing) {
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    const std::string link = pairing().link();
    auto client = connect();
    client->handshake("{}");
    client->receive();
    client->prove();
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    // A file where the store's folder belongs: nothing can be stored there.
    std::filesystem::remove_all(harness.identityFolder());
    std::ofstream(harness.identityFolder()) << "x";

    EXPECT_FALSE(harness.onMain([](Agent& agent) { return agent.unpairAll(); }));
    EXPECT_TRUE(client->closedByAgent());
    EXPECT_EQ(pairing().link(), link);
    auto again = connect();
    EXPECT_NO_THROW(again->handshake("{}"));
}

TEST_F(AgentSessionTest, ScreenSharingFollowsTheVNCServer) {
    std::optional<StandInVNC> vnc(std::in_place, StandInVNC::greetAndHold());
    useVNC(*vnc);
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.screenSharingReachable() == true; }));
    vnc.reset();  // the next timed probe finds nothing there
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.screenSharingReachable() == false; }));
}

TEST_F(AgentSessionTest, LanStateFollowsTheAdvertisement) {
    // No registration arrives: the user is told something is missing.
    EXPECT_TRUE(
        harness.waitFor([](Agent& a) { return a.lanState() == LANState::needsPermission; }));
    harness.advertiser().report(ServiceAdvertiser::Event::registered);
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.lanState() == LANState::visible; }));
    // A lost advertisement is tried again; the listener keeps its port, so
    // clients that resolved it earlier still reach it.
    const std::uint16_t listening = port();
    const int before = harness.advertiser().advertisements();
    harness.advertiser().report(ServiceAdvertiser::Event::failed);
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.lanState() == LANState::starting; }));
    EXPECT_TRUE(
        harness.waitFor([&](Agent&) { return harness.advertiser().advertisements() > before; }));
    EXPECT_EQ(port(), listening);
    harness.advertiser().report(ServiceAdvertiser::Event::registered);
    EXPECT_TRUE(harness.waitFor([](Agent& a) { return a.lanState() == LANState::visible; }));
    StandInVNC vnc(StandInVNC::greetAndHold());
    useVNC(vnc);
    auto client = connect();
    client->handshake("{}");
    EXPECT_EQ(toString(client->receive()), "RFB 003.008\n");
}

}  // namespace
}  // namespace kelomar
