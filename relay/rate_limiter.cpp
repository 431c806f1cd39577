// SPDX-License-Identifier: Apache-2.0
#include "rate_limiter.h"

#include <algorithm>

namespace kelomar::relay {
namespace {

// Limits events per source with token buckets that are refilled by calculation when they are
// touched, not by a timer. allow() maps the address to its bucket, adds what the elapsed time has
// earned and takes one token. About once a minute it first sweeps the table, so without calls
// nothing is forgotten.
constexpr auto kSweepInterval = std::chrono::minutes(1);
constexpr std::size_t kIPv6PrefixBytes = 8;  // a /64

// The address whose bucket pays for `from`.
asio::ip::address sourceOf(const asio::ip::address& from) {
    if (from.is_v4()) {
        return from;
    }
    const asio::ip::address_v6 v6 = from.to_v6();
    if (v6.is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
    }
    asio::ip::address_v6::bytes_type network = v6.to_bytes();
    std::fill(network.begin() + kIPv6PrefixBytes, network.end(), 0);
    return asio::ip::address_v6(network);
}

}  // namespace

RateLimiter::RateLimiter(std::uint32_t perMinute)
    : capacity_(perMinute),
      perSecond_(perMinute / 60.0),
      nextSweep_(Clock::now() + kSweepInterval) {}

bool RateLimiter::allow(const asio::ip::address& from, Clock::time_point now) {
    if (now >= nextSweep_) {
        forgetFull(now);
        nextSweep_ = now + kSweepInterval;
    }
    // A new source starts with a full bucket; for a known one try_emplace leaves the stored bucket
    // alone.
    auto [entry, added] = buckets_.try_emplace(sourceOf(from), Bucket{capacity_, now});
    Bucket& bucket = entry->second;
    bucket.tokens = refilled(bucket, now);
    bucket.updated = now;
    if (bucket.tokens < 1.0) {
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}

double RateLimiter::refilled(const Bucket& bucket, Clock::time_point now) const {
    const std::chrono::duration<double> elapsed = now - bucket.updated;
    // At 30 a minute, 4 tokens after 10 seconds become 4 + 10 * 0.5 = 9.
    return std::min(capacity_, bucket.tokens + elapsed.count() * perSecond_);
}

void RateLimiter::forgetFull(Clock::time_point now) {
    // A full bucket equals a new one, so erasing it changes no later answer.
    std::erase_if(buckets_,
                  [&](const auto& entry) { return refilled(entry.second, now) >= capacity_; });
}

}  // namespace kelomar::relay
