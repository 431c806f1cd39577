// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "pipes/asio.h"

namespace kelomar::relay {

// A block of addresses in CIDR form ("10.0.0.0/8", "2001:db8::/32"; a bare
// address is a block of one), as read by Asio. IPv4-mapped IPv6 addresses
// (a dual-stack listener's IPv4 peers) belong to the IPv4 blocks, and a
// block written in that form ("::ffff:10.0.0.0/104") is the IPv4 block it
// maps ("10.0.0.0/8"). Value type.
class AddressRange {
  public:
    // std::nullopt unless `text` is an address, optionally with a prefix
    // length; also for an IPv4-mapped block whose prefix is below 96, which
    // would take in IPv6 addresses besides the mapped ones.
    static std::optional<AddressRange> parse(std::string_view text);

    bool contains(const asio::ip::address& address) const;

  private:
    explicit AddressRange(std::variant<asio::ip::network_v4, asio::ip::network_v6> network)
        : network_(network) {}

    std::variant<asio::ip::network_v4, asio::ip::network_v6> network_;
};

// The address as the relay counts it: an IPv4-mapped IPv6 address as its IPv4 one.
asio::ip::address unmapped(const asio::ip::address& address);

}  // namespace kelomar::relay
