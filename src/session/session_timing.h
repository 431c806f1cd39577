// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>

#include "pipes/tcp_options.h"

namespace kelomar {

// The time-outs of one agent session. The defaults are the product's; tests
// pass shorter ones.
struct SessionTiming {
    using Duration = std::chrono::milliseconds;

    // From the connection to a valid message 1, and from the VNC server's
    // connection to the client's first transport message; never between.
    Duration handshakeTimeout = std::chrono::seconds(15);
    // From a valid message 1 until the local VNC server has accepted the
    // connection, waiting for the agent to tell its port included.
    Duration vncConnectTimeout = std::chrono::seconds(15);
    // How soon a client that vanished without closing is given up, and its
    // slot with it.
    TcpKeepAlive clientKeepAlive;
};

}  // namespace kelomar
