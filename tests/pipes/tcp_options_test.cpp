// SPDX-License-Identifier: Apache-2.0
#include "pipes/tcp_options.h"

#include <gtest/gtest.h>

#include "support/network/loopback.h"

namespace kelomar {
namespace {

// Applies keepalive settings to real loopback sockets and reads the options back from the kernel,
// once for keepalive alone and once for the full set.
template <int kLevel, int kName>
int option(tcp::socket& socket) {
    asio::detail::socket_option::integer<kLevel, kName> value;
    socket.get_option(value);
    return value.value();
}

// What each call sets on a fresh loopback socket, and what it leaves alone:
// keepalive alone must not bound unacknowledged data or turn Nagle off.
TEST(TcpOptionsTest, KeepAliveAloneOrWithEveryOption) {
    struct Case {
        const char* name;
        bool all;
        int noDelay;
        int userTimeoutMs;
    };
    // Three different numbers, so that idle time, interval and probe count cannot be swapped
    // unnoticed.
    const TcpKeepAlive keepAlive{7, 3, 2};
    const Case cases[] = {
        {"applyKeepAlive", false, 0, 0},
        {"applyTcpOptions", true, 1, keepAlive.limitSeconds() * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Options stay on a socket once set, so each case needs a new pair to show what its own
        // call leaves at the default of 0.
        test::TestLoop loop;
        test::SocketPair sockets(loop.context());
        const boost::system::error_code error = c.all ? applyTcpOptions(sockets.near, keepAlive)
                                                      : applyKeepAlive(sockets.near, keepAlive);
        ASSERT_FALSE(error) << error.message();
        // The extra parentheses keep the preprocessor from splitting the macro argument at the
        // comma between the template arguments.
        EXPECT_EQ((option<SOL_SOCKET, SO_KEEPALIVE>(sockets.near)), 1);
        EXPECT_EQ((option<IPPROTO_TCP, TCP_KEEPIDLE>(sockets.near)), 7);
        EXPECT_EQ((option<IPPROTO_TCP, TCP_KEEPINTVL>(sockets.near)), 3);
        EXPECT_EQ((option<IPPROTO_TCP, TCP_KEEPCNT>(sockets.near)), 2);
        EXPECT_EQ((option<IPPROTO_TCP, TCP_NODELAY>(sockets.near)), c.noDelay);
        EXPECT_EQ((option<IPPROTO_TCP, TCP_USER_TIMEOUT>(sockets.near)), c.userTimeoutMs);
    }
}

}  // namespace
}  // namespace kelomar
