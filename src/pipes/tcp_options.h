// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "pipes/asio.h"

namespace kelomar {

// How soon a peer that vanished without closing (unplugged, out of range,
// its computer asleep) is given up: probes start after `idle` seconds of
// silence and repeat every `interval`, `count` unanswered ones end the
// connection. The same bound holds while sent data goes unacknowledged,
// which probes alone never cover.
struct TcpKeepAlive {
    int idle = 30;
    int interval = 10;
    int count = 3;

    // The longest a dead peer keeps its connection.
    int limitSeconds() const { return idle + interval * count; }
};

// A TCP-level socket option that takes an int.
template <int kName>
using TcpIntegerOption = asio::detail::socket_option::integer<IPPROTO_TCP, kName>;

// TCP keepalive probes with `keepAlive`'s timings, and nothing else: for a
// connection whose sent data may rightly wait unacknowledged for longer
// (the links between relay nodes). Stops at the first option refused and
// returns its error. Inline, as the relay uses it without the pipes' library.
inline boost::system::error_code applyKeepAlive(tcp::socket& socket,
                                                const TcpKeepAlive& keepAlive = {}) {
    boost::system::error_code error;
    socket.set_option(asio::socket_base::keep_alive(true), error);
    if (!error) {
        socket.set_option(TcpIntegerOption<TCP_KEEPIDLE>(keepAlive.idle), error);
    }
    if (!error) {
        socket.set_option(TcpIntegerOption<TCP_KEEPINTVL>(keepAlive.interval), error);
    }
    if (!error) {
        socket.set_option(TcpIntegerOption<TCP_KEEPCNT>(keepAlive.count), error);
    }
    return error;
}

// The options every connection of the product runs with: no delay (Nagle
// off, so small VNC updates go out at once) and `keepAlive`, its bound
// holding for unacknowledged data too.
boost::system::error_code applyTcpOptions(tcp::socket& socket, const TcpKeepAlive& keepAlive = {});

}  // namespace kelomar
