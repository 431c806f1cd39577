// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

#include "common/host_port.h"
#include "pipes/asio.h"

namespace kelomar {

// The TCP endpoint that ADDRESS:PORT names, read as HostPort::parse reads it
// (IPv6 in brackets, or bare before the last ':'). Absent when `text` is no
// HOST:PORT or its host is not an IP address: nothing is resolved, so a name
// never costs a lookup or depends on DNS. Port 0 is kept, as a listener asks
// with it for any free port. Pure; any thread. Inline, as the relay takes
// the pipes' headers only.
inline std::optional<tcp::endpoint> tcpEndpointOf(std::string_view text) {
    const std::optional<HostPort> parts = HostPort::parse(text);
    if (!parts) {
        return std::nullopt;
    }
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(parts->host, error);
    if (error) {
        return std::nullopt;
    }
    return tcp::endpoint(address, parts->port);
}

}  // namespace kelomar
