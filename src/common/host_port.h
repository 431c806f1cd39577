// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelomar {

// HOST:PORT as a command line gives it: a host name or address, an IPv6
// address in brackets ("[::1]:5901"), and a port.
struct HostPort {
    std::string host;  // without the brackets
    std::uint16_t port = 0;

    friend bool operator==(const HostPort&, const HostPort&) = default;

    // Splits `text` at its last ":". Absent when the host or the port is
    // missing, or the port is not a decimal number up to 65535; 0 is kept,
    // as a listener asks with it for any free port. Pure; any thread.
    static std::optional<HostPort> parse(std::string_view text);
};

}  // namespace kelomar
