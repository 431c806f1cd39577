// SPDX-License-Identifier: Apache-2.0
#include "agent/screen_sharing_probe.h"

#include <gtest/gtest.h>

#include "support/network/loopback.h"

namespace kelomar {
namespace {

using test::TestLoop;

// Runs one probe to its end on the test's thread and checks that the callback came exactly once.
std::optional<bool> probe(TestLoop& loop, std::uint16_t port) {
    std::optional<bool> result;
    int calls = 0;
    probeScreenSharing(loop.context().get_executor(), port, std::chrono::seconds(3),
                       [&](bool reachable) {
                           result = reachable;
                           ++calls;
                       });
    loop.runUntil([&] { return result.has_value(); });
    // Runs whatever the probe left queued, so that a second call would be counted, and would come
    // while the locals captured by reference still exist.
    loop.drain();
    EXPECT_EQ(calls, 1);
    return result;
}

TEST(ScreenSharingProbe, ReportsWhetherTheServerTakesConnections) {
    TestLoop loop;
    // Port 0 lets the system pick a free one. The kernel completes connections to a listening
    // socket by itself, without an accept.
    tcp::acceptor listening(loop.context(), {asio::ip::address_v4::loopback(), 0});
    // A server that never accepts nor speaks still counts: the probe does not
    // wait for a greeting.
    EXPECT_EQ(probe(loop, listening.local_endpoint().port()), true);

    // The acceptor closes as the lambda returns, leaving a port number that was free a moment ago
    // and has no listener, so connecting to it is refused.
    const std::uint16_t closedPort = [&] {
        tcp::acceptor probeOnly(loop.context(), {asio::ip::address_v4::loopback(), 0});
        return probeOnly.local_endpoint().port();
    }();
    EXPECT_EQ(probe(loop, closedPort), false);
}

}  // namespace
}  // namespace kelomar
