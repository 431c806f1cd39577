// SPDX-License-Identifier: Apache-2.0
// The agent's LAN listener when its port cannot be had: another socket on
// loopback holds it, then lets it go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "agent/status_rows.h"
#include "support/agent/agent_harness.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;

StatusRow lanRow(Agent& agent) {
    return statusRows(agent.identityState(), agent.screenSharingReachable(), agent.relayState(),
                      agent.lanState(), agent.lanProblem())[2];
}

TEST(LanListenerTest, APortThatCannotBeHadIsNamedAndTriedAgainUntilItIsFree) {
    asio::io_context io;
    std::optional<tcp::acceptor> holder(std::in_place, io,
                                        tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t port = holder->local_endpoint().port();
    Timing timing = test::fastTiming();
    timing.listenerRestartDelay = 30ms;  // apart from every other delay of fastTiming
    timing.permissionCheckDelay = 1h;    // the state stays "starting" until registered
    test::AgentHarness harness(timing, nullptr, std::nullopt, nullptr, nullptr, nullptr, port);
    harness.onMain([](Agent& agent) { agent.start(); });

    ASSERT_TRUE(
        harness.waitFor([](Agent& agent) { return agent.lanState() == LANState::unavailable; }));
    const StatusRow held = harness.onMain(lanRow);
    EXPECT_EQ(held.value,
              "No se pudo abrir el puerto de escucha (Address already in use); se reintentará");
    EXPECT_EQ(held.tone, StatusRow::Tone::failed);
    EXPECT_FALSE(harness.onMain([](Agent& agent) { return agent.lanPort(); }));
    // Tried again while the port stays taken, and never advertised.
    ASSERT_TRUE(harness.waitFor([&](Agent&) {
        return std::ranges::count(harness.ranDelays(), timing.listenerRestartDelay) >= 2;
    }));
    EXPECT_EQ(harness.onMain([](Agent& agent) { return agent.lanState(); }), LANState::unavailable);
    EXPECT_EQ(harness.advertiser().advertisements(), 0);

    holder.reset();
    ASSERT_TRUE(harness.waitFor([&](Agent& agent) { return agent.lanPort() == port; }));
    EXPECT_EQ(harness.onMain([](Agent& agent) { return agent.lanState(); }), LANState::starting);
    harness.advertiser().report(ServiceAdvertiser::Event::registered);
    ASSERT_TRUE(
        harness.waitFor([](Agent& agent) { return agent.lanState() == LANState::visible; }));
    EXPECT_EQ(harness.onMain(lanRow).value, "Visible");
    tcp::socket client(io);
    EXPECT_NO_THROW(client.connect({asio::ip::address_v4::loopback(), port}));
}

}  // namespace
}  // namespace kelomar
