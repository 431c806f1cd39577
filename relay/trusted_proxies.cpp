// SPDX-License-Identifier: Apache-2.0
#include "trusted_proxies.h"

#include <algorithm>
#include <string>

namespace kelomar::relay {
namespace {

// Works out which address a forwarded request came from, by parsing the header lines into one list
// of hops and walking it back from the nearest.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool TrustedProxies::trusts(const asio::ip::address& address) const {
    return std::any_of(ranges_.begin(), ranges_.end(),
                       [&](const AddressRange& range) { return range.contains(address); });
}

std::optional<asio::ip::address> TrustedProxies::client(const std::vector<std::string_view>& values,
                                                        const asio::ip::address& peer) const {
    std::vector<asio::ip::address> hops;
    for (const std::string_view value : values) {
        // The bound is inclusive, so an empty line or a trailing comma yields an empty entry,
        // which fails to parse: "a," has size 2 and is read again at start 2.
        for (std::size_t start = 0; start <= value.size();) {
            const std::size_t comma = std::min(value.find(',', start), value.size());
            boost::system::error_code error;
            const asio::ip::address hop = asio::ip::make_address(
                std::string(trimmed(value.substr(start, comma - start))), error);
            if (error) {
                return std::nullopt;
            }
            hops.push_back(unmapped(hop));
            start = comma + 1;
        }
    }
    asio::ip::address client = peer;
    // Entries left of an untrusted hop are only its claim. With A, B, C where only C is trusted,
    // the walk stops at B and ignores A.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        client = *hop;
        if (!trusts(client)) {
            break;
        }
    }
    return client;
}

}  // namespace kelomar::relay
