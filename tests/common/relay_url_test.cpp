// SPDX-License-Identifier: Apache-2.0
#include "common/relay_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelomar {
namespace {

// Checks the address makeRelayURL builds from a base, a path and query pairs, and which bases it
// refuses with nullopt. The tests cover the joining of paths, then the order and escaping of the
// query, then the refusals.
TEST(RelayURLTest, AppendsThePathAndReplacesTheQuery) {
    struct Case {
        std::string base;
        std::string expected;
    };
    // One trailing slash of the base is dropped before the path is added, so "/relay/" gives
    // "/relay/v1/host" but "/relay//" keeps one of its two. The base's own query and fragment are
    // lost, and an IPv6 host comes out in its full form.
    const std::vector<Case> cases = {
        {"wss://relay.example.com", "wss://relay.example.com/v1/host?id=abc"},
        {"wss://relay.example.com/", "wss://relay.example.com/v1/host?id=abc"},
        {"wss://relay.example.com/relay", "wss://relay.example.com/relay/v1/host?id=abc"},
        {"wss://relay.example.com/relay/", "wss://relay.example.com/relay/v1/host?id=abc"},
        {"wss://relay.example.com/relay//", "wss://relay.example.com/relay//v1/host?id=abc"},
        {"wss://relay.example.com:8443/r?x=1#top", "wss://relay.example.com:8443/r/v1/host?id=abc"},
        {"wss://relay.example.com?x=1", "wss://relay.example.com/v1/host?id=abc"},
        {"ws://[::1]:8080", "ws://[0000:0000:0000:0000:0000:0000:0000:0001]:8080/v1/host?id=abc"},
        {"ws://10.0.0.2", "ws://10.0.0.2/v1/host?id=abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeRelayURL(c.base, "/v1/host", {{"id", "abc"}}), c.expected) << c.base;
    }
}

TEST(RelayURLTest, SortsAndEncodesTheQuery) {
    // `session` is passed first yet comes out after `id`.
    EXPECT_EQ(makeRelayURL("wss://r.example", "/v1/accept", {{"session", "Az09-_"}, {"id", "abc"}}),
              "wss://r.example/v1/accept?id=abc&session=Az09-_");
    // Escaping works on bytes: "é" is two in UTF-8 and becomes %C3%A9. The "&" and "=" inside the
    // value must be escaped, or they would read as another pair.
    EXPECT_EQ(
        makeRelayURL("wss://r.example", "/v1/accept", {{"id", "abc"}, {"session", "a b&c=d/é"}}),
        "wss://r.example/v1/accept?id=abc&session=a%20b%26c%3Dd%2F%C3%A9");
}

TEST(RelayURLTest, NoURLWithoutAWebSocketSchemeHostAndPort) {
    // "wss:relay" has the right scheme but no host, and port 0 is refused like one above 65535.
    for (const char* base :
         {"", "relay.example.com", "not a url", "wss://", "wss://exa mple.com", "/v1", "wss:relay",
          "https://relay.example.com", "ftp://relay.example.com", "wss://relay.example.com:0",
          "wss://relay.example.com:65536", "ws://relay.example.com:99999"}) {
        EXPECT_EQ(makeRelayURL(base, "/v1/host", {{"id", "abc"}}), std::nullopt) << base;
    }
}

}  // namespace
}  // namespace kelomar
