// SPDX-License-Identifier: Apache-2.0
// The agent's relay channel against a stand-in relay on loopback: states,
// back-off, pings, control messages and the data connections they open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pipes/transport_error.h"
#include "support/agent/agent_harness.h"
#include "support/network/stand_in_vnc.h"
#include "support/network/test_client.h"
#include "support/network/web_socket_test_server.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using test::AgentHarness;
using test::closeWith;
using test::readUntilClosed;
using test::WebSocketTestServer;
using Stream = WebSocketTestServer::Stream;
using Request = beast::websocket::request_type;

// The product's relay timings at one two-hundredth (2 s → 10 ms); the
// other timers of the agent far away, so that every short delay the agent
// asks for belongs to the relay.
Timing relayTiming() {
    // The hour is also a mark: relayDelays() drops whatever is that long or longer, so a relay
    // timing must stay below it. The ping interval must also differ from each back-off, because
    // backoffs() tells them apart by value alone: 50 ms is not among 10, 20, 40, 80, 160 and 300.
    Timing timing = test::fastTiming();
    timing.probeInterval = 1h;
    timing.permissionCheckDelay = 1h;
    timing.listenerRestartDelay = 1h;
    timing.relayBackoffStart = 10ms;
    timing.relayBackoffCeiling = 300ms;
    timing.relayPingInterval = 50ms;
    timing.relayPingTimeout = 100ms;
    return timing;
}

// Ends without a slash. The first test adds one itself, to show that the agent accepts both forms.
std::string relayBase(unsigned short port) {
    return "ws://127.0.0.1:" + std::to_string(port);
}

// A port nothing listens on: connections to it are refused.
unsigned short closedPort() {
    // Port 0 lets the system pick a free port. The number is read before the return, which
    // destroys the acceptor and so stops the listening.
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// The delays the agent asked for that belong to the relay channel.
std::vector<std::chrono::milliseconds> relayDelays(const AgentHarness& harness) {
    auto delays = harness.delays();
    // The copy is filtered in place and keeps its order, which the back-off tests compare.
    std::erase_if(delays, [](auto delay) { return delay >= 1h; });
    return delays;
}

// What is left of the relay's delays once the pings are taken out, in the order asked for: 10, 50,
// 20 gives 10, 20. It takes the interval from relayTiming(), so a test that changes its own ping
// interval cannot use this.
std::vector<std::chrono::milliseconds> backoffs(const AgentHarness& harness) {
    auto delays = relayDelays(harness);
    std::erase(delays, relayTiming().relayPingInterval);
    return delays;
}

// Every relay delay asked for so far has come due and its task has run: what
// is still to happen would have to ask for another one first.
bool relayDelaysAllRan(const AgentHarness& harness) {
    // Read before the delays asked for. One that is asked for between the two reads makes the
    // sizes differ, and the answer is then a cautious false. Both sides drop the hour-long delays,
    // which would otherwise stay pending and keep the counts apart.
    auto ran = harness.ranDelays();
    std::erase_if(ran, [](auto delay) { return delay >= 1h; });
    return ran.size() == relayDelays(harness).size();
}

// Pings scheduled so far: one as each connection opens, one after each answer.
std::size_t pingsScheduled(const AgentHarness& harness) {
    const auto delays = relayDelays(harness);
    return std::count(delays.begin(), delays.end(), relayTiming().relayPingInterval);
}

// The agent's state is read through onMain, like every other use of the agent here, and returned
// as a copy that the test can compare at leisure.
RelayState relayState(AgentHarness& harness) {
    return harness.onMain([](Agent& agent) { return agent.relayState(); });
}

// Compares only the start of the target, because the id and session follow in the query. It counts
// connections made so far, so an expected zero means something only after an event that would have
// come later.
std::size_t targetsStartingWith(const WebSocketTestServer& server, std::string_view prefix) {
    const auto requests = server.requests();
    return std::count_if(requests.begin(), requests.end(), [&](const Request& r) {
        return std::string(r.target()).starts_with(prefix);
    });
}

// The base is given with a final slash, and the path must still begin with a single one. The id
// travels in the target and the token only in the header.
TEST(RelayChannelTest, ConnectsWithItsIdAndTokenAndIsOnline) {
    WebSocketTestServer relay;
    relay.serve(readUntilClosed);
    AgentHarness harness(relayTiming(), nullptr, relayBase(relay.port()) + "/");
    harness.onMain([](Agent& agent) { agent.start(); });
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));

    const auto [hostId, token] = harness.onMain([](Agent& agent) {
        return std::pair(agent.identity()->hostId(), agent.identity()->relayToken());
    });
    const Request request = relay.request();
    EXPECT_EQ(request.target(), "/v1/host?id=" + hostId);
    EXPECT_EQ(request[beast::http::field::authorization], "Bearer " + token);
}

// A refused connection asks for the next attempt's delay, so the list of delays asked for is the
// back-off itself, and no clock has to be measured.
TEST(RelayChannelTest, RefusedConnectionsAreRetriedWithDoublingDelaysUpToTheCeiling) {
    AgentHarness harness(relayTiming(), nullptr, relayBase(closedPort()));
    harness.onMain([](Agent& agent) { agent.start(); });
    ASSERT_TRUE(harness.waitFor([&](Agent&) { return backoffs(harness).size() >= 8; }));

    // Each delay is twice the last until the ceiling: after 160 ms would come 320 ms, which is cut
    // to 300 ms and stays there.
    const std::vector<std::chrono::milliseconds> expected = {10ms,  20ms,  40ms,  80ms,
                                                             160ms, 300ms, 300ms, 300ms};
    auto delays = backoffs(harness);
    // The agent goes on retrying while the test reads, so there may be more than eight by now. The
    // extra ones are cut off before comparing.
    delays.resize(expected.size());
    EXPECT_EQ(delays, expected);
    const RelayState state = relayState(harness);
    EXPECT_EQ(state.kind, RelayState::Kind::offline);
    EXPECT_FALSE(state.text.empty());
}

TEST(RelayChannelTest, BeingOnlineResetsTheBackoff) {
    const unsigned short port = closedPort();
    AgentHarness harness(relayTiming(), nullptr, relayBase(port));
    harness.onMain([](Agent& agent) { agent.start(); });
    // Three failures have used up 10, 20 and 40 ms, so without a reset the next delay would be 80
    // ms or more.
    ASSERT_TRUE(harness.waitFor([&](Agent&) { return backoffs(harness).size() >= 3; }));

    // The relay comes up, takes the agent online, then drops it.
    std::atomic<bool> drop = false;
    // Bound to the very port the agent has been dialling, so that one of its own retries finds the
    // relay.
    WebSocketTestServer relay(port);
    relay.serve([&](Stream& ws) -> asio::awaitable<void> {
        // The handler holds the connection until the test sets the flag, looking every 5 ms. Its
        // return is what drops the agent.
        while (!drop) {
            asio::steady_timer tick(ws.get_executor(), 5ms);
            co_await tick.async_wait(asio::use_awaitable);
        }
    });
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));
    // Counted while online, when no back-off is pending, so this size is also the index of the
    // first delay asked for after the drop.
    const std::size_t before = backoffs(harness).size();
    drop = true;
    ASSERT_TRUE(harness.waitFor([&](Agent&) { return backoffs(harness).size() > before; }));
    EXPECT_EQ(backoffs(harness).at(before), 10ms);
}

TEST(RelayChannelTest, RelayThatStopsAnsweringPingsIsLeftAndDialledAgain) {
    WebSocketTestServer relay;
    std::atomic<int> connections = 0;
    relay.serve([&](Stream& ws) -> asio::awaitable<void> {
        // Only the first connection is left without answers. The second is read normally, so that
        // the agent can stay online after dialling again.
        if (++connections > 1) {
            co_await readUntilClosed(ws);
            co_return;
        }
        // Never reads again, so pings go unanswered and the connection stays open.
        asio::steady_timer forever(ws.get_executor(), std::chrono::hours(1));
        boost::system::error_code ignored;
        // The error is redirected so that a wait cancelled at the end of the test finishes the
        // handler without throwing.
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    });
    AgentHarness harness(relayTiming(), nullptr, relayBase(relay.port()));
    harness.onMain([](Agent& agent) { agent.start(); });

    // Going offline is awaited first, and the second wait also asks for two connections. Being
    // online alone would be true of the first connection, before any ping had been missed.
    ASSERT_TRUE(harness.waitFor(
        [](Agent& a) { return a.relayState() == RelayState::offline("Sin conexión a internet"); }));
    EXPECT_TRUE(harness.waitFor(
        [&](Agent& a) { return connections == 2 && a.relayState() == RelayState::online(); }));
}

TEST(RelayChannelTest, AnsweredPingsKeepTheRelayOnline) {
    WebSocketTestServer relay;
    relay.serve(readUntilClosed);
    AgentHarness harness(relayTiming(), nullptr, relayBase(relay.port()));
    harness.onMain([](Agent& agent) { agent.start(); });
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));

    // Several pings: each answered one schedules the next.
    ASSERT_TRUE(harness.waitFor([&](Agent&) { return relayDelays(harness).size() >= 5; }));
    EXPECT_EQ(relayState(harness), RelayState::online());
    EXPECT_TRUE(backoffs(harness).empty());
    // A single request shows that the agent stayed on its first connection, and did not merely
    // happen to be online again.
    EXPECT_EQ(relay.requests().size(), 1u);
}

TEST(RelayChannelTest, CloseCodesBecomeTheirTexts) {
    const std::vector<std::pair<std::uint16_t, TransportError::Kind>> cases = {
        {4401, TransportError::Kind::unauthorized},
        {4429, TransportError::Kind::rateLimited},
        {1000, TransportError::Kind::closed},
    };
    // A new relay and agent for each code, so that no state is left over from the one before. The
    // expected text comes from TransportError itself: what is tested is which kind a code becomes,
    // not the wording.
    for (const auto& [code, kind] : cases) {
        WebSocketTestServer relay;
        relay.serve([code = code](Stream& ws) { return closeWith(ws, code); });
        AgentHarness harness(relayTiming(), nullptr, relayBase(relay.port()));
        harness.onMain([](Agent& agent) { agent.start(); });
        EXPECT_TRUE(harness.waitFor([kind = kind](Agent& a) {
            return a.relayState() == RelayState::offline(TransportError(kind).description());
        })) << code;
    }
}

TEST(RelayChannelTest, SwitchingRemoteAccessOffClosesTheConnectionForGood) {
    WebSocketTestServer relay;
    std::atomic<int> closed = 0;
    // The handler counts its own end, so the test can wait until the relay's side has seen the
    // connection close.
    relay.serve([&](Stream& ws) -> asio::awaitable<void> {
        co_await readUntilClosed(ws);
        ++closed;
    });
    AgentHarness harness(relayTiming(), nullptr, relayBase(relay.port()));
    harness.onMain([](Agent& agent) { agent.start(); });
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));

    harness.onMain([](Agent& agent) { agent.setRemoteAccessEnabled(false); });
    // The state changes within the call, without waiting for the relay to see the close.
    EXPECT_EQ(relayState(harness), RelayState::disabled());
    ASSERT_TRUE(harness.waitFor([&](Agent&) { return closed == 1; }));
    // Once the old connection's last ping delay has come due, nothing of it acts.
    ASSERT_TRUE(harness.waitFor([&](Agent&) { return relayDelaysAllRan(harness); }));
    EXPECT_EQ(relayState(harness), RelayState::disabled());
    EXPECT_EQ(relay.requests().size(), 1u);
    // A connection that is lost asks for a back-off. One that was closed on purpose must not, or
    // the agent would dial again while disabled.
    EXPECT_TRUE(backoffs(harness).empty());
}

TEST(RelayChannelTest, NewURLReplacesAPendingReconnectionAtOnce) {
    Timing timing = relayTiming();
    timing.relayBackoffStart = 200ms;
    WebSocketTestServer oldRelay;
    oldRelay.serve([](Stream& ws) { return closeWith(ws, 4401); });
    WebSocketTestServer newRelay;
    newRelay.serve(readUntilClosed);
    AgentHarness harness(timing, nullptr, relayBase(oldRelay.port()));
    harness.onMain([](Agent& agent) { agent.start(); });
    ASSERT_TRUE(
        harness.waitFor([](Agent& a) { return a.relayState().kind == RelayState::Kind::offline; }));

    // Read in the same task: the new relay may answer before a later one runs.
    const RelayState afterSetting = harness.onMain([&](Agent& agent) {
        agent.setRelayURL(relayBase(newRelay.port()));
        return agent.relayState();
    });
    EXPECT_EQ(afterSetting, RelayState::connecting());
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));
    // The old attempt's back-off comes due, and dials nothing.
    ASSERT_TRUE(harness.waitFor([&](Agent&) {
        const auto ran = harness.ranDelays();
        return std::count(ran.begin(), ran.end(), timing.relayBackoffStart) > 0;
    }));
    EXPECT_EQ(relayState(harness), RelayState::online());
    EXPECT_EQ(oldRelay.requests().size(), 1u);
    EXPECT_EQ(newRelay.requests().size(), 1u);
    EXPECT_EQ(harness.preferences().value(Preferences::kRelayURL), relayBase(newRelay.port()));
}

TEST(RelayChannelTest, UnusableBaseURLIsShownAndNotDialled) {
    // In turn: no scheme, a scheme that is not a WebSocket one, port 0, and a port above 65535.
    for (const char* base : {"relay.example.com", "https://relay.example.com",
                             "wss://relay.example.com:0", "ws://127.0.0.1:70000"}) {
        SCOPED_TRACE(base);
        AgentHarness harness(relayTiming(), nullptr, base);
        harness.onMain([](Agent& agent) { agent.start(); });
        // Read straight after the start, with no waiting: the address is refused before anything
        // is dialled.
        EXPECT_EQ(relayState(harness), RelayState::offline("Dirección del servicio no válida"));
        // Only a back-off delay could lead to another attempt.
        EXPECT_TRUE(relayDelays(harness).empty());
    }
}

TEST(RelayChannelTest, ABrokenPreferencesFileIsShownAndKeptAsideByANewRelaySetting) {
    AgentHarness harness(relayTiming(), nullptr, "ws://127.0.0.1:1");
    const std::filesystem::path file = harness.preferences().file();
    // The comma before the closing brace makes this invalid JSON, although the setting itself is
    // legible.
    const std::string broken = "{\"remoteAccessEnabled\": false,}";
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before the agent starts and reads it.
    std::ofstream(file) << broken;
    harness.onMain([](Agent& agent) { agent.start(); });
    const RelayState shown = relayState(harness);
    EXPECT_EQ(shown.kind, RelayState::Kind::offline);
    // Only the beginning is compared. The column and what follows it are left open, and printed if
    // the check fails.
    EXPECT_TRUE(shown.text.starts_with("No se puede leer " + file.string() + ", línea 1, columna "))
        << shown.text;
    EXPECT_TRUE(relayDelays(harness).empty());  // nothing is dialled

    // A new setting has to be written somewhere, and the unreadable file cannot be merged with it.
    // The old file is therefore renamed and a new one begun, which also clears the problem.
    harness.onMain([](Agent& agent) { agent.setRelayURL("ws://127.0.0.1:2"); });
    EXPECT_EQ(harness.preferences().problem(), std::nullopt);
    EXPECT_EQ(harness.preferences().value(Preferences::kRelayURL), "ws://127.0.0.1:2");
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with("preferences.json.broken-")) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside.front());
    // The file put aside holds the same bytes, so what the user wrote can still be recovered.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), broken);
}

// A text where a Boolean belongs is not read as "on": the relay is not dialled.
TEST(RelayChannelTest, AWrongValueInThePreferencesKeepsRemoteAccessOffAndNamesTheKey) {
    AgentHarness harness(relayTiming(), nullptr, "ws://127.0.0.1:1");
    const std::filesystem::path file = harness.preferences().file();
    // Valid JSON with a usable URL. The quotes around false are the only thing wrong, so nothing
    // else can explain why the relay is not dialled.
    const std::string stored =
        R"({"relayURL": "ws://127.0.0.1:1", "remoteAccessEnabled": "false"})";
    std::ofstream(file) << stored;
    harness.onMain([](Agent& agent) { agent.start(); });
    const RelayState shown = relayState(harness);
    EXPECT_EQ(shown.kind, RelayState::Kind::offline);
    EXPECT_EQ(shown.text, "No se puede usar " + file.string() +
                              ": \"remoteAccessEnabled\" debe ser true o false. El acceso "
                              "remoto queda desactivado hasta que se corrija.");
    EXPECT_TRUE(relayDelays(harness).empty());  // nothing is dialled
    std::ifstream kept(file);
    // Starting only reads the file: the wrong value is still there for the user to correct.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), stored);
}

// A relay that sends `messages` on the control connection once the gate
// opens, and holds every data connection open.
void serveControlMessages(WebSocketTestServer& relay, std::vector<std::string> messages) {
    relay.serveRequests(
        [&relay, messages](Stream& ws, const Request& request) -> asio::awaitable<void> {
            if (std::string(request.target()).starts_with("/v1/host")) {
                co_await relay.passGate();
                for (const std::string& message : messages) {
                    co_await test::sendMessage(ws, message, false);
                }
            }
            co_await readUntilClosed(ws);
        });
}

// Of the six messages, the first and the last count. The others have a value that is not a string,
// are not JSON, are of another type or lack a session. Both good ones name s-1 and each opens its
// own connection: a repeated session is not merged.
TEST(RelayChannelTest, EachDovevevMessageOpensOneDataConnection) {
    WebSocketTestServer relay;
    serveControlMessages(relay, {
                                    R"({"type":"dovevev","session":"s-1"})",
                                    R"({"type":"dovevev","session":"s-1","n":1})",
                                    "{not json",
                                    R"({"type":"other","session":"s-2"})",
                                    R"({"type":"dovevev"})",
                                    R"({"type":"dovevev","session":"s-1","via":"x"})",
                                });
    AgentHarness harness(relayTiming(), nullptr, relayBase(relay.port()));
    harness.onMain([](Agent& agent) { agent.start(); });
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));
    relay.openGate();

    // The second good message is sent last, so by the time its connection shows, the bad ones
    // before it have been handled too.
    ASSERT_TRUE(
        harness.waitFor([&](Agent&) { return targetsStartingWith(relay, "/v1/accept") == 2; }));
    const auto [hostId, token] = harness.onMain([](Agent& agent) {
        return std::pair(agent.identity()->hostId(), agent.identity()->relayToken());
    });
    for (const Request& request : relay.requests()) {
        EXPECT_EQ(request[beast::http::field::authorization], "Bearer " + token);
        if (std::string(request.target()).starts_with("/v1/accept")) {
            EXPECT_EQ(request.target(), "/v1/accept?id=" + hostId + "&session=s-1");
        }
    }
    // The malformed messages closed nothing.
    EXPECT_EQ(targetsStartingWith(relay, "/v1/host"), 1u);
    EXPECT_EQ(relayState(harness), RelayState::online());
}

TEST(RelayChannelTest, NoDataConnectionWhileFourSessionsAreLive) {
    // Sessions have to stay live to fill the limit, so the VNC server greets each one and then
    // keeps it open.
    test::StandInVNC vnc(test::StandInVNC::greetAndHold());
    WebSocketTestServer relay;
    serveControlMessages(relay, {R"({"type":"dovevev","session":"full"})"});
    AgentHarness harness(relayTiming(), nullptr, relayBase(relay.port()));
    // Set before the start, so that the agent has this port from its first session on.
    harness.preferences().set(Preferences::kVNCPort, vnc.port());
    harness.onMain([](Agent& agent) { agent.start(); });
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));

    const auto [port, pairing] = harness.onMain(
        [](Agent& agent) { return std::pair(agent.lanPort().value_or(0), *agent.pairingInfo()); });
    std::vector<std::unique_ptr<test::TestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<test::TestClient>(port, pairing));
        clients.back()->handshake(R"({"device":"d"})");
        // The server's greeting is received between the handshake and the proof. All three steps
        // are needed for a session to be counted as live.
        clients.back()->receive();
        clients.back()->prove();
    }
    ASSERT_TRUE(harness.waitFor([](Agent& a) { return a.sessions().size() == 4; }));
    // Counted before the gate opens, so that the two further pings awaited below are both
    // scheduled after this point.
    const std::size_t pings = pingsScheduled(harness);
    relay.openGate();
    // The relay answers pings only after sending the message, and the agent
    // reads the answer only after handling the message: two more pings are
    // the message handled and a ping interval for a data connection to show.
    ASSERT_TRUE(harness.waitFor([&](Agent&) { return pingsScheduled(harness) >= pings + 2; }));
    EXPECT_EQ(targetsStartingWith(relay, "/v1/accept"), 0u);
    EXPECT_EQ(relayState(harness), RelayState::online());
}

}  // namespace
}  // namespace kelomar
