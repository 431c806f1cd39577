// SPDX-License-Identifier: Apache-2.0
#include "common/parsed_uri.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kelomar {
namespace {

// Checks ParsedURI with tables of links: each row is parsed once and its accessors are compared
// with the expected values, under a trace that names the link. The first test goes from the scheme
// to the request target, the second reads the query in three ways, and the last takes the path and
// percent-decoding alone. Malformed text still gives an object, with empty parts or an absent
// port.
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
        EXPECT_EQ(url.port(80), c.port);
        EXPECT_EQ(url.target(), c.target);
    }
}

// The query as a list (how an HTTP request's query reads) and as a map (how
// a link's does): order, repeats, "+" and escapes.
TEST(ParsedURITest, QueryItemsInOrderOrUnique) {
    using Items = ParsedURI::QueryItems;
    using Map = std::map<std::string, std::string>;
    struct Case {
        std::string url;
        std::optional<Items> literal;
        // Only a bare "+" turns into a space; an escaped one stays a plus, so "a+b%2Bc%20d" reads
        // "a b+c d" here and "a+b+c d" in the literal list.
        std::optional<Items> form;  // "+" for a space
        // Absent when a name repeats, as in "a=1&a=2"; "+" stays literal. An empty piece between
        // two "&" is skipped, while "=v" counts as an item with an empty name.
        std::optional<Map> unique;
    };
    const Case cases[] = {
        {"ws://h/p", Items{}, Items{}, Map{}},
        {"ws://h/p?", Items{}, Items{}, Map{}},
        {"ws://h/p?b=2&a=1", Items{{"b", "2"}, {"a", "1"}}, Items{{"b", "2"}, {"a", "1"}},
         Map{{"a", "1"}, {"b", "2"}}},
        {"ws://h/p?a=1&a=2", Items{{"a", "1"}, {"a", "2"}}, Items{{"a", "1"}, {"a", "2"}},
         std::nullopt},
        {"ws://h/p?x=a+b%2Bc%20d&flag", Items{{"x", "a+b+c d"}, {"flag", ""}},
         Items{{"x", "a b+c d"}, {"flag", ""}}, Map{{"x", "a+b+c d"}, {"flag", ""}}},
        {"ws://h/p?=v&&k=", Items{{"", "v"}, {"k", ""}}, Items{{"", "v"}, {"k", ""}},
         Map{{"", "v"}, {"k", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const ParsedURI url(c.url);
        EXPECT_EQ(url.queryItems(ParsedURI::Plus::literal), c.literal);
        EXPECT_EQ(url.queryItems(ParsedURI::Plus::space), c.form);
        EXPECT_EQ(url.query(), c.unique);
    }
}

// The path keeps double and trailing slashes and leaves the query out. Decoding turns "%40" into
// "@", but leaves "+" and the cut-off escape "%2" as they are.
TEST(ParsedURITest, PathAndPercentDecoding) {
    EXPECT_EQ(ParsedURI("ws://h").path(), "/");
    EXPECT_EQ(ParsedURI("ws://h/a//b/?q").path(), "/a//b/");
    EXPECT_EQ(ParsedURI::percentDecoded("relay%40eu+x%2"), "relay@eu+x%2");
    EXPECT_EQ(ParsedURI::percentDecoded(""), "");
}

}  // namespace
}  // namespace kelomar
