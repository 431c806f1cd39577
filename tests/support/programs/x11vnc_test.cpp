// SPDX-License-Identifier: Apache-2.0
#include "support/programs/x11vnc.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/network/loopback.h"
#include "support/programs/xvfb.h"

namespace kelomar::test {
namespace {

// The fixtures end-to-end tests build on: an X server, and a VNC server on
// it that answers as soon as the fixture says it listens.
TEST(X11vncTest, ServesTheXvfbDisplayOnLoopback) {
    Xvfb xvfb;
    if (!xvfb.failure().empty()) {
        GTEST_SKIP() << xvfb.failure();
    }
    X11vnc vnc(xvfb.display());
    if (!vnc.failure().empty()) {
        GTEST_SKIP() << vnc.failure();
    }
    TestLoop loop;
    tcp::socket socket(loop.context());
    std::array<char, 12> banner{};
    bool done = false;
    socket.async_connect(
        {asio::ip::make_address("127.0.0.1"), vnc.port()}, [&](boost::system::error_code error) {
            ASSERT_FALSE(error) << error.message();
            asio::async_read(socket, asio::buffer(banner),
                             [&](boost::system::error_code, std::size_t) { done = true; });
        });
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
    EXPECT_EQ(std::string(banner.begin(), banner.end()), "RFB 003.008\n");
}

}  // namespace
}  // namespace kelomar::test
