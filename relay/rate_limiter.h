#pragma once

#include <chrono>
#include <cstdint>
#include <map>

#include "pipes/asio.h"

namespace kelomar::relay {

// One token bucket per source address: each holds up to `perMinute` tokens,
// refills at `perMinute` a minute and pays for one event. Buckets that have
// refilled completely are forgotten now and then, so the table only holds
// addresses seen within about a minute. Single-threaded.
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
