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

// Checks the pairing link that PairingInfo builds, both as raw text and as another program would
// read it. info() makes a record with fixed identifiers and keys, link() turns it into a URI, and
// parse() takes that apart into the ParsedLink the tests compare. Raw text is checked where
// parsing would hide a difference, such as a space or an item with an empty value.
struct ParsedLink {
    std::string scheme;
    std::string host;
    Items items;
};

std::string range(const UriTextRangeA& r) {
    // An absent URI part has a null first, which must not reach the std::string iterator
    // constructor.
    return r.first ? std::string(r.first, r.afterLast) : std::string();
}

// Reads the link back with uriparser's own URI and query parsers, as a client would.
ParsedLink parse(const std::string& link) {
    UriUriA uri;
    const char* error = nullptr;
    if (uriParseSingleUriA(&uri, link.c_str(), &error) != URI_SUCCESS) {
        ADD_FAILURE() << "not a URI: " << link;
        return {};
    }
    // The ranges point into the text of link, so they are copied into strings that outlive the
    // parse.
    ParsedLink parsed{range(uri.scheme), range(uri.hostText), {}};
    UriQueryListA* list = nullptr;
    int count = 0;
    // URI_FALSE keeps a plus sign as a plus sign, so a link that wrote spaces as "+" would not
    // compare equal to the original name.
    EXPECT_EQ(uriDissectQueryMallocExA(&list, &count, uri.query.first, uri.query.afterLast,
                                       URI_FALSE, URI_BR_DONT_TOUCH),
              URI_SUCCESS);
    for (UriQueryListA* item = list; item; item = item->next) {
        // An item with no "=" has a null value; it is stored as empty, so "p" and "p=" look alike
        // after parsing.
        parsed.items.emplace_back(item->key, item->value ? item->value : "");
    }
    uriFreeQueryListA(list);
    uriFreeUriMembersA(&uri);
    return parsed;
}

// The two keys have different fill bytes, 0xFF and 0xFB, so swapping k and p in the link fails the
// comparison.
PairingInfo info(std::string name, std::string relay, Bytes psk = Bytes(32, 0xFB)) {
    return PairingInfo{.hostId = "0123456789abcdef0123456789abcdef",
                       .hostPublicKey = Bytes(32, 0xFF),
                       .psk = SecretBytes::copyOf(psk),
                       .name = std::move(name),
                       .relay = std::move(relay)};
}

TEST(Base64URL, UsesTheUrlSafeAlphabetWithoutPadding) {
    // The 16 bits split into 111110, 111111 and 1111 padded to 111100, that is 62, 63 and 60,
    // which are "-", "_" and "8".
    EXPECT_EQ(base64URL(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(base64URL(Bytes{}), "");
    const std::string key = base64URL(Bytes(32, 0xFB));
    // 32 bytes are 256 bits, which need 43 characters of 6 bits; padding would make it 44.
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key.find_first_of("=+/"), std::string::npos);
}

TEST(PairingLink, HasSchemeHostAndTheSixItemsInOrder) {
    const std::string link = info("Estudio", "wss://relay.example.com").link();
    // rfind from position 0 can match only at the start, so this pins the literal prefix and the
    // order of its items.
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
        ASSERT_EQ(parsed.items.size(), 6u) << link;
        EXPECT_EQ(parsed.items[4], (std::pair<std::string, std::string>{"n", name}));
        EXPECT_EQ(parsed.items[5], (std::pair<std::string, std::string>{"r", relay}));
    }
}

TEST(PairingLink, EmptyPskKeepsAnEmptyItem) {
    const std::string link = info("Mac", "wss://r.example", {}).link();
    EXPECT_NE(link.find("&p=&n=Mac&"), std::string::npos) << link;
}

}  // namespace
}  // namespace kelomar
