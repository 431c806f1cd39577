// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "pipes/asio.h"

namespace kelomar::relay {

// One token bucket per source: each holds up to `perMinute` tokens, refills
// at `perMinute` a minute and pays for one event. A source is an IPv4
// address, or an IPv6 /64 network: a single IPv6 subscriber usually has a
// whole /64 to pick addresses from. IPv4-mapped IPv6 addresses (a dual-stack
// listener's IPv4 clients) count as their IPv4 address. Buckets that have
// refilled completely are forgotten now and then, so the table only holds
// sources seen within about a minute. Single-threaded.
class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(std::uint32_t perMinute);

    // Takes a token for `from`; false when its bucket is empty.
    bool allow(const asio::ip::address& from, Clock::time_point now = Clock::now());

  private:
    struct Bucket {
        double tokens;
        Clock::time_point updated;
    };

    double refilled(const Bucket& bucket, Clock::time_point now) const;
    void forgetFull(Clock::time_point now);

    double capacity_;
    double perSecond_;
    std::map<asio::ip::address, Bucket> buckets_;
    Clock::time_point nextSweep_;
};

}  // namespace kelomar::relay
