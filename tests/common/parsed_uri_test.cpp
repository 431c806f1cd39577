// SPDX-License-Identifier: Apache-2.0
#include "common/parsed_uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelomar {
namespace {

// Takes URLs apart with ParsedURI and checks every part of each against a table. A text that
// cannot be parsed does not throw; it gives empty parts, the default port and the target "/".
TEST(ParsedURITest, SchemeHostPortAndTarget) {
    struct Case {
        std::string url;
        std::string scheme;
        bool webSocket;
        bool secure;
        std::string host;
        bool ipv6;
        std::optional<std::uint16_t> port;  // with 80 as the default
        std::string target;
    };
    // The scheme is lowered while the host keeps its case, and the fragment is dropped from the
    // target. "wss:relay" has no "//", so "relay" is path and not host, and the target gains the
    // leading slash.
    const Case cases[] = {
        {"wss://relay.example.org", "wss", true, true, "relay.example.org", false, 80, "/"},
        {"WSS://Relay.Example.org:8443/a/b?x=1#top", "wss", true, true, "Relay.Example.org", false,
         8443, "/a/b?x=1"},
        {"Ws://[::1]:5901/", "ws", true, false, "::1", true, 5901, "/"},
        {"ws://10.0.0.2:/r//v1?", "ws", true, false, "10.0.0.2", false, 80, "/r//v1?"},
        {"ws://h:65535", "ws", true, false, "h", false, 65535, "/"},
        {"ws://h:0080", "ws", true, false, "h", false, 80, "/"},
        {"ws://h:0", "ws", true, false, "h", false, std::nullopt, "/"},
        {"ws://h:65536", "ws", true, false, "h", false, std::nullopt, "/"},
        {"ws://h:99999999999", "ws", true, false, "h", false, std::nullopt, "/"},
        {"https://relay.example.org", "https", false, false, "relay.example.org", false, 80, "/"},
        {"wss:relay", "wss", true, true, "", false, 80, "/relay"},
        {"wss+x://h", "wss+x", false, false, "h", false, 80, "/"},
        {"not a url", "", false, false, "", false, 80, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const ParsedURI url(c.url);
        EXPECT_EQ(url.scheme(), c.scheme);
        EXPECT_EQ(url.isWebSocket(), c.webSocket);
        EXPECT_EQ(url.isSecure(), c.secure);
        EXPECT_EQ(url.host(), c.host);
        EXPECT_EQ(url.hostIsIPv6(), c.ipv6);
        // The argument answers only for a URL without a port, whatever its scheme, so even wss
        // gives 80 here. A port that is written but is 0 or above 65535 gives nullopt and not the
        // default.
        EXPECT_EQ(url.port(80), c.port);
        EXPECT_EQ(url.target(), c.target);
    }
}

}  // namespace
}  // namespace kelomar
