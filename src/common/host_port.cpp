// SPDX-License-Identifier: Apache-2.0
#include "common/host_port.h"

#include <charconv>
#include <limits>

namespace kelomar {

// Splits at the last colon, so the colons of a bracketed IPv6 address stay with the host:
// "[::1]:5901" gives "::1" and 5901.
std::optional<HostPort> HostPort::parse(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    // The size check keeps a lone "[" or "]" from being cut; "[]" becomes empty and is refused
    // below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const char* end = portText.data() + portText.size();
    const auto [stop, error] = std::from_chars(portText.data(), end, port);
    // from_chars stops at the first non-digit, so "59x" leaves stop short of end.
    if (host.empty() || error != std::errc() || stop != end ||
        port > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    return HostPort{std::string(host), static_cast<std::uint16_t>(port)};
}

}  // namespace kelomar
