// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <uriparser/Uri.h>

#include <string>
#include <utility>
#include <vector>

#include "pairing/pairing_info.h"

namespace kelomar {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Builds pairing links from sample data and takes them apart again with uriparser, so that the
// encoding is judged by an independent reader. The info helper supplies the sample, link or
// browserLink turns it into text, and the parsed items are compared as an ordered list of decoded
// pairs. The two forms differ in where the items go: the app link carries six in its query, while
// the browser link carries five in its fragment and turns the relay into the address itself. Exact
// string comparisons cover what decoding would hide, such as the escapes chosen.
struct ParsedLink {
    std::string scheme;
    std::string host;
    Items items;
};

// A null first pointer is how uriparser marks an absent component, and building a string from it
// would be invalid.
std::string range(const UriTextRangeA& r) {
    return r.first ? std::string(r.first, r.afterLast) : std::string();
}

// Reads the link back with uriparser's own URI and query parsers, as a client would.
ParsedLink parse(const std::string& link) {
    // The parsed ranges point into the text of link rather than owning a copy, so they hold only
    // as long as that string does.
    UriUriA uri;
    const char* error = nullptr;
    if (uriParseSingleUriA(&uri, link.c_str(), &error) != URI_SUCCESS) {
        ADD_FAILURE() << "not a URI: " << link;
        return {};
    }
    ParsedLink parsed{range(uri.scheme), range(uri.hostText), {}};
    UriQueryListA* list = nullptr;
    int count = 0;
    // URI_FALSE keeps a plus sign as a plus. A link that wrote a space as + would therefore come
    // back changed, and only %20 decodes to a space. Line breaks are left as they were for the
    // same reason.
    EXPECT_EQ(uriDissectQueryMallocExA(&list, &count, uri.query.first, uri.query.afterLast,
                                       URI_FALSE, URI_BR_DONT_TOUCH),
              URI_SUCCESS);
    for (UriQueryListA* item = list; item; item = item->next) {
        // The value is null for a key that has no equals sign; it is stored as an empty string.
        parsed.items.emplace_back(item->key, item->value ? item->value : "");
    }
    // The list holds its own allocated copies, separate from the URI, so each needs its own free
    // once the strings have been copied out.
    uriFreeQueryListA(list);
    uriFreeUriMembersA(&uri);
    return parsed;
}

// The key is filled with 0xFF and the default psk with 0xFB, so swapping the k and p items would
// be noticed.
PairingInfo info(std::string name, std::string relay, Bytes psk = Bytes(32, 0xFB)) {
    return PairingInfo{.hostId = "0123456789abcdef0123456789abcdef",
                       .hostPublicKey = Bytes(32, 0xFF),
                       .psk = SecretBytes::copyOf(psk),
                       .name = std::move(name),
                       .relay = std::move(relay)};
}

TEST(Base64URL, UsesTheUrlSafeAlphabetWithoutPadding) {
    // The 16 bits split into 62, 63 and, after two zero bits of fill, 60, which are the characters
    // -, _ and 8. The standard alphabet would give +/8= instead.
    EXPECT_EQ(base64URL(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(base64URL(Bytes{}), "");
    const std::string key = base64URL(Bytes(32, 0xFB));
    // 32 bytes are 256 bits: 42 full groups of six and one of four, hence 43 characters without
    // padding.
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key.find_first_of("=+/"), std::string::npos);
}

TEST(PairingLink, HasSchemeHostAndTheSixItemsInOrder) {
    const std::string link = info("Estudio", "wss://relay.example.com").link();
    EXPECT_EQ(link.rfind("kelomar://pair?v=1&id=0123456789abcdef0123456789abcdef&k=", 0), 0u)
        << link;
    const ParsedLink parsed = parse(link);
    EXPECT_EQ(parsed.scheme, "kelomar");
    EXPECT_EQ(parsed.host, "pair");
    const Items expected = {{"v", "1"},
                            {"id", "0123456789abcdef0123456789abcdef"},
                            {"k", base64URL(Bytes(32, 0xFF))},
                            {"p", base64URL(Bytes(32, 0xFB))},
                            {"n", "Estudio"},
                            {"r", "wss://relay.example.com"}};
    EXPECT_EQ(parsed.items, expected);
}

TEST(PairingLink, ValuesDecodeBackUnchanged) {
    // The values contain the characters that would break a query if left raw: & and = split items,
    // # ends the query, % starts an escape.
    const std::pair<std::string, std::string> cases[] = {
        {"Mac de José", "wss://relay.example.com/base"},
        {"Ana & Luis = equipo", "ws://10.0.0.2:8080/r?x=1&y=2"},
        {"100% #1 + más", "wss://relay.example.com"},
        {"línea\nnueva", ""},
    };
    for (const auto& [name, relay] : cases) {
        const std::string link = info(name, relay).link();
        EXPECT_EQ(link.find(' '), std::string::npos) << link;
        const ParsedLink parsed = parse(link);
        // Stops here on a wrong count, because items 4 and 5 are indexed next.
        ASSERT_EQ(parsed.items.size(), 6u) << link;
        EXPECT_EQ(parsed.items[4], (std::pair<std::string, std::string>{"n", name}));
        EXPECT_EQ(parsed.items[5], (std::pair<std::string, std::string>{"r", relay}));
    }
}

TEST(PairingLink, EmptyPskKeepsAnEmptyItem) {
    const std::string link = info("Mac", "wss://r.example", {}).link();
    // An empty psk keeps its key in place, so the items after it do not move.
    EXPECT_NE(link.find("&p=&n=Mac&"), std::string::npos) << link;
}

TEST(BrowserLink, IsTheRelaysOwnWebAddressWithTheItemsInTheFragment) {
    const std::string items =
        "v=1&id=0123456789abcdef0123456789abcdef&k=" + base64URL(Bytes(32, 0xFF)) +
        "&p=" + base64URL(Bytes(32, 0xFB));
    struct Case {
        std::string relay;
        std::string name;
        std::string expected;  // before the fragment
        std::string encodedName;
    };
    // The table covers these rules: ws becomes http and wss becomes https in either letter case,
    // port and path are kept, a trailing slash is not doubled before view, and the relay's own
    // query and fragment are dropped. Names are escaped byte by byte as UTF-8, so é becomes
    // %C3%A9.
    const std::vector<Case> cases = {
        {"wss://relay.example.com", "Estudio", "https://relay.example.com/view", "Estudio"},
        {"ws://relay.example.com", "Estudio", "http://relay.example.com/view", "Estudio"},
        {"WSS://relay.example.com/", "Estudio", "https://relay.example.com/view", "Estudio"},
        {"wss://relay.example.com:8443/relay", "Estudio",
         "https://relay.example.com:8443/relay/view", "Estudio"},
        {"wss://relay.example.com:443/a/b/", "Estudio", "https://relay.example.com:443/a/b/view",
         "Estudio"},
        {"ws://127.0.0.1:8080?x=1#top", "Estudio", "http://127.0.0.1:8080/view", "Estudio"},
        {"wss://relay.example.com/r?x=1&r=wss://other#v=2", "Estudio",
         "https://relay.example.com/r/view", "Estudio"},
        {"wss://relay.example.com", "Mac de José & Ana #1", "https://relay.example.com/view",
         "Mac%20de%20Jos%C3%A9%20%26%20Ana%20%231"},
        {"wss://relay.example.com", "100%+=/?", "https://relay.example.com/view",
         "100%25%2B%3D%2F%3F"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(info(c.name, c.relay).browserLink(),
                  c.expected + "#" + items + "&n=" + c.encodedName)
            << c.relay;
    }
}

TEST(BrowserLink, FragmentItemsDecodeBackUnchanged) {
    const std::string link = *info("Ana & Luis = línea\nnueva", "wss://r.example").browserLink();
    UriUriA uri;
    const char* error = nullptr;
    ASSERT_EQ(uriParseSingleUriA(&uri, link.c_str(), &error), URI_SUCCESS) << link;
    EXPECT_EQ(range(uri.scheme), "https");
    // The keys must not be in the query: a browser sends the query to the server but keeps the
    // fragment to itself.
    EXPECT_EQ(uri.query.first, nullptr);
    UriQueryListA* list = nullptr;
    int count = 0;
    // The fragment has the same key=value form as a query, so the query parser can read it.
    ASSERT_EQ(uriDissectQueryMallocExA(&list, &count, uri.fragment.first, uri.fragment.afterLast,
                                       URI_FALSE, URI_BR_DONT_TOUCH),
              URI_SUCCESS);
    Items items;
    for (UriQueryListA* item = list; item; item = item->next) {
        items.emplace_back(item->key, item->value ? item->value : "");
    }
    uriFreeQueryListA(list);
    uriFreeUriMembersA(&uri);
    const Items expected = {{"v", "1"},
                            {"id", "0123456789abcdef0123456789abcdef"},
                            {"k", base64URL(Bytes(32, 0xFF))},
                            {"p", base64URL(Bytes(32, 0xFB))},
                            {"n", "Ana & Luis = línea\nnueva"}};
    EXPECT_EQ(items, expected);
}

TEST(BrowserLink, NoneWithoutAWebSocketRelay) {
    // Among these are a missing scheme, a scheme other than ws or wss, a missing host, and ports
    // on either side of the range 1 to 65535.
    for (const char* relay : {"", "relay.example.com", "https://relay.example.com", "wss://",
                              "wss://relay.example.com:0", "ws://relay.example.com:65536"}) {
        EXPECT_EQ(info("Mac", relay).browserLink(), std::nullopt) << relay;
    }
}

}  // namespace
}  // namespace kelomar
