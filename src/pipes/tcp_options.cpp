// SPDX-License-Identifier: Apache-2.0
#include "pipes/tcp_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace kelomar {

namespace {

template <int kName>
using TcpInteger = asio::detail::socket_option::integer<IPPROTO_TCP, kName>;

}  // namespace

boost::system::error_code applyTcpOptions(tcp::socket& socket, const TcpKeepAlive& keepAlive) {
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true), error);
    if (!error) {
        socket.set_option(asio::socket_base::keep_alive(true), error);
    }
    if (!error) {
        socket.set_option(TcpInteger<TCP_KEEPIDLE>(keepAlive.idle), error);
    }
    if (!error) {
        socket.set_option(TcpInteger<TCP_KEEPINTVL>(keepAlive.interval), error);
    }
    if (!error) {
        socket.set_option(TcpInteger<TCP_KEEPCNT>(keepAlive.count), error);
    }
    if (!error) {
        // Without it, data the peer never acknowledges is retried for about
        // a quarter of an hour.
        socket.set_option(TcpInteger<TCP_USER_TIMEOUT>(keepAlive.limitSeconds() * 1000), error);
    }
    return error;
}

}  // namespace kelomar
