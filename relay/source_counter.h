// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <map>
#include <mutex>

#include "pipes/asio.h"

namespace kelomar::relay {

// Open connections per source, with a cap, so that one source cannot take
// every connection slot. A source is counted as the rate limits count it:
// an IPv4 address, or an IPv6 /64.
//
// Threading: any thread (a mutex). Lifetime: outlives every ConnectionSlot
// that counts against it.
class SourceCounter {
  public:
    // `cap`: at least 1.
    explicit SourceCounter(std::size_t cap) : cap_(cap) {}

    // Counts one more connection from `from`; false, and nothing counted, at the cap.
    bool take(const asio::ip::address& from);
    void give(const asio::ip::address& from);

  private:
    std::mutex mutex_;
    const std::size_t cap_;
    std::map<asio::ip::address, std::size_t> open_;
};

}  // namespace kelomar::relay
