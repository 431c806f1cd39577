// SPDX-License-Identifier: Apache-2.0
#include "source_counter.h"

#include <algorithm>

#include "address_range.h"

namespace kelomar::relay {
namespace {

constexpr std::size_t kIPv6PrefixBytes = 8;  // a /64

asio::ip::address sourceOf(const asio::ip::address& from) {
    const asio::ip::address plain = unmapped(from);
    if (plain.is_v4()) {
        return plain;
    }
    asio::ip::address_v6::bytes_type network = plain.to_v6().to_bytes();
    std::fill(network.begin() + kIPv6PrefixBytes, network.end(), 0);
    return asio::ip::address_v6(network);
}

}  // namespace

bool SourceCounter::take(const asio::ip::address& from) {
    const std::lock_guard lock(mutex_);
    // A source at the cap has an entry already: none is made here in vain.
    std::size_t& open = open_[sourceOf(from)];
    if (open >= cap_) {
        return false;
    }
    ++open;
    return true;
}

void SourceCounter::give(const asio::ip::address& from) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(sourceOf(from));
    if (found != open_.end() && --found->second == 0) {
        open_.erase(found);
    }
}

}  // namespace kelomar::relay
