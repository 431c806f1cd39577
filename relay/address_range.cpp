// SPDX-License-Identifier: Apache-2.0
#include "address_range.h"

#include <string>

namespace kelomar::relay {

asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

std::optional<AddressRange> AddressRange::parse(std::string_view text) {
    std::string block(text);
    boost::system::error_code error;
    if (block.find('/') == std::string::npos) {
        const asio::ip::address single = asio::ip::make_address(block, error);
        if (error) {
            return std::nullopt;
        }
        block += single.is_v4() ? "/32" : "/128";
    }
    if (block.find(':') == std::string::npos) {
        const asio::ip::network_v4 network = asio::ip::make_network_v4(block, error);
        if (!error) {
            return AddressRange(network.canonical());
        }
        return std::nullopt;
    }
    const asio::ip::network_v6 network = asio::ip::make_network_v6(block, error);
    if (error) {
        return std::nullopt;
    }
    // An IPv4 address written as a dual-stack socket (and the relay's log)
    // shows it: the peer is compared as IPv4, so the block must be too. A
    // shorter prefix would reach past the mapped addresses into IPv6 ones,
    // which cannot be what was meant: refused.
    if (network.address().is_v4_mapped()) {
        constexpr unsigned short kMappedPrefix = 96;
        if (network.prefix_length() < kMappedPrefix) {
            return std::nullopt;
        }
        return AddressRange(
            asio::ip::network_v4(asio::ip::make_address_v4(asio::ip::v4_mapped, network.address()),
                                 network.prefix_length() - kMappedPrefix)
                .canonical());
    }
    return AddressRange(network.canonical());
}

bool AddressRange::contains(const asio::ip::address& address) const {
    const asio::ip::address plain = unmapped(address);
    if (const auto* v4 = std::get_if<asio::ip::network_v4>(&network_)) {
        return plain.is_v4() &&
               asio::ip::network_v4(plain.to_v4(), v4->prefix_length()).canonical() == *v4;
    }
    const auto& v6 = std::get<asio::ip::network_v6>(network_);
    return plain.is_v6() &&
           asio::ip::network_v6(plain.to_v6(), v6.prefix_length()).canonical() == v6;
}

}  // namespace kelomar::relay
