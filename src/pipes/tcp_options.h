// SPDX-License-Identifier: Apache-2.0
#pragma once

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

// The options every connection of the product runs with: no delay (Nagle
// off, so small VNC updates go out at once) and `keepAlive`.
boost::system::error_code applyTcpOptions(tcp::socket& socket, const TcpKeepAlive& keepAlive = {});

}  // namespace kelomar
