// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "pipes/asio.h"

namespace kelomar::relay {

// TCP keepalive on a link between nodes, probed after 30 s of silence and
// given up after three unanswered probes 10 s apart: a node that vanished
// (power, network) is noticed even when nothing is being sent. Best effort.
inline void keepLinkAlive(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int idle = 30;
    const int interval = 10;
    const int count = 3;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace kelomar::relay
