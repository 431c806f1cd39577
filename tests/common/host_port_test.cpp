// SPDX-License-Identifier: Apache-2.0
#include "common/host_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelomar {
namespace {

// Holds HostPort::parse to a table of texts, each giving a host and port or nullopt.
TEST(HostPortTest, SplitsAtTheLastColon) {
    struct Case {
        std::string text;
        std::optional<HostPort> expected;
    };
    // Splitting at the last colon lets "::1:5901" work without brackets, and brackets are stripped
    // when present. "[::1]" alone fails because its last colon leaves "1]" as the port. Ports are
    // plain digits from 0 to 65535, so a sign or a space is refused.
    const Case cases[] = {
        {"127.0.0.1:5901", HostPort{"127.0.0.1", 5901}},
        {"relay.example.org:443", HostPort{"relay.example.org", 443}},
        {"[::1]:5901", HostPort{"::1", 5901}},
        {"::1:5901", HostPort{"::1", 5901}},
        {"[fe80::1%eth0]:22", HostPort{"fe80::1%eth0", 22}},
        {"0.0.0.0:0", HostPort{"0.0.0.0", 0}},
        {"h:65535", HostPort{"h", 65535}},
        {"h:65536", std::nullopt},
        {"h:99999999999", std::nullopt},
        {"no-port", std::nullopt},
        {"[::1]", std::nullopt},
        {"h:", std::nullopt},
        {":5901", std::nullopt},
        {"[]:5901", std::nullopt},
        {"h:x", std::nullopt},
        {"h:+80", std::nullopt},
        {"h:-1", std::nullopt},
        {"h: 80", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HostPort::parse(c.text), c.expected);
    }
}

}  // namespace
}  // namespace kelomar
