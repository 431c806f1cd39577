#pragma once

#include "pipes/asio.h"

namespace kelomar {

// The options every connection of the product runs with: no delay (Nagle
// off, so small VNC updates go out at once) and keep-alive probes after 30
// seconds of silence, so a vanished peer is noticed.
boost::system::error_code applyTcpOptions(tcp::socket& socket);

}  // namespace kelomar
