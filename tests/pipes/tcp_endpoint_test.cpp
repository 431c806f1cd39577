// SPDX-License-Identifier: Apache-2.0
#include "pipes/tcp_endpoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelomar {
namespace {

// Feeds address and port texts to tcpEndpointOf and compares each result with the endpoint
// expected, or with none where the text must be refused.
TEST(TcpEndpointTest, TakesAnAddressAndAPortButNeverAName) {
    struct Case {
        std::string text;
        std::optional<tcp::endpoint> expected;
    };
    const auto at = [](const char* address, std::uint16_t port) {
        return tcp::endpoint(asio::ip::make_address(address), port);
    };
    // In the unbracketed ::1:8080 the last colon separates the port. Refused are host names, a
    // missing port, 65536 as one above the 16-bit limit, an octet with a leading zero and an
    // unclosed bracket.
    const Case cases[] = {
        {"127.0.0.1:5901", at("127.0.0.1", 5901)},
        {"0.0.0.0:0", at("0.0.0.0", 0)},
        {"[::1]:8080", at("::1", 8080)},
        {"::1:8080", at("::1", 8080)},
        {"[::]:65535", at("::", 65535)},
        {"localhost:5901", std::nullopt},
        {"relay.example.org:443", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.01:80", std::nullopt},
        {"[127.0.0.1:80", std::nullopt},
        {"nowhere", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tcpEndpointOf(c.text), c.expected);
    }
}

}  // namespace
}  // namespace kelomar
