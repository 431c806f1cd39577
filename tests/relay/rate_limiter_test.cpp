// SPDX-License-Identifier: Apache-2.0
#include "rate_limiter.h"

#include <gtest/gtest.h>

#include <string>

namespace kelomar::relay {
namespace {

asio::ip::address address(const std::string& text) {
    return asio::ip::make_address(text);
}

// With one event a minute, a source's second event is refused: whether two
// addresses share a bucket shows in whether the second one gets through.
TEST(RateLimiterTest, SourcesAreIPv4AddressesAndIPv6Networks) {
    struct Case {
        const char* first;
        const char* second;
        bool sameSource;
    };
    const Case cases[] = {
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:192.0.2.1", "192.0.2.1", true},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.2", false},
    };
    const auto now = RateLimiter::Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        RateLimiter limiter(1);
        EXPECT_TRUE(limiter.allow(address(c.first), now));
        EXPECT_EQ(limiter.allow(address(c.second), now), !c.sameSource);
    }
}

TEST(RateLimiterTest, RefillsAtTheRateAMinute) {
    RateLimiter limiter(30);
    const auto start = RateLimiter::Clock::now();
    const asio::ip::address from = address("198.51.100.7");
    for (int event = 0; event < 30; ++event) {
        ASSERT_TRUE(limiter.allow(from, start)) << event;
    }
    EXPECT_FALSE(limiter.allow(from, start));
    EXPECT_FALSE(limiter.allow(from, start + std::chrono::milliseconds(1900)));
    EXPECT_TRUE(limiter.allow(from, start + std::chrono::milliseconds(2100)));
    EXPECT_FALSE(limiter.allow(from, start + std::chrono::milliseconds(2100)));
}

}  // namespace
}  // namespace kelomar::relay
