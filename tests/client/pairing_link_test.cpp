// SPDX-License-Identifier: Apache-2.0
#include "client/pairing_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/url_query.h"
#include "pairing/pairing_info.h"

namespace kelomar::client {
namespace {

// Parses pairing links and checks that a good one gives back the PairingInfo it was written from,
// and that a wrong one is blamed on the right LinkItem. Good links come from PairingInfo::link();
// most broken ones come from linkWith(), which changes or drops a single item of the same sample
// so that nothing else can be to blame. Keys are 32 bytes in steps of 7 modulo 256, all different,
// so a lost or swapped byte would show.
Bytes filled(std::uint8_t first) {
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    }
    return bytes;
}

PairingInfo sample() {
    // The name has a space, accented letters, & and +, which a query must escape to carry them
    // unharmed. The host key starts at 200 and wraps to 0 at its ninth byte, as 200 + 8 * 7 is
    // 256.
    return {.hostId = "0123456789abcdef0123456789abcdef",
            .hostPublicKey = filled(200),
            .psk = SecretBytes::copyOf(filled(3)),
            .name = "Mac de Ñandú & co+",
            .relay = "wss://relay.example.org/base"};
}

std::vector<QueryItem> goodItems() {
    const PairingInfo info = sample();
    return {{"v", "1"},
            {"id", info.hostId},
            {"k", base64URL(info.hostPublicKey)},
            {"p", base64URL(info.psk)},
            {"n", info.name},
            {"r", info.relay}};
}

// The good link with item `name` replaced by `value`, or dropped when absent.
std::string linkWith(const std::string& name, std::optional<std::string> value) {
    std::vector<QueryItem> items;
    for (QueryItem item : goodItems()) {
        // The new value goes where the old one stood, so the order of the items stays that of a
        // good link.
        if (item.first != name) {
            items.push_back(std::move(item));
        } else if (value) {
            items.emplace_back(name, *value);
        }
    }
    return "kelomar://pair?" + composeQuery(items);
}

TEST(PairingLinkTest, ReadsTheLinkTheAgentWrites) {
    const PairingInfo info = sample();
    auto parsed = parsePairingLink(info.link());
    // The message is evaluated only when the assertion fails, which is when the variant does hold
    // a LinkError.
    ASSERT_TRUE(std::holds_alternative<PairingLink>(parsed))
        << std::get<LinkError>(parsed).description();
    const PairingLink& link = std::get<PairingLink>(parsed);
    EXPECT_EQ(link.hostId, info.hostId);
    EXPECT_EQ(Bytes(link.hostKey.begin(), link.hostKey.end()), info.hostPublicKey);
    EXPECT_EQ(link.psk, info.psk);
    EXPECT_EQ(link.name, info.name);
    EXPECT_EQ(link.relay, info.relay);
}

TEST(PairingLinkTest, NamesTheFirstWrongItem) {
    // 32 bytes make 43 base64url characters without padding. The first 42 carry 252 bits, so the
    // last has 4 bits of key and 2 that must be zero; "B" has the value 1 and sets one of those
    // two. Dropping a character leaves 42, too few for the key, while + and / belong to the other
    // base64 alphabet.
    const std::string key = base64URL(filled(9));
    struct Case {
        std::string link;
        LinkItem item;
    };
    const std::vector<Case> cases = {
        {"", LinkItem::scheme},
        {"not a link at all", LinkItem::link},
        {"https://pair?v=1", LinkItem::scheme},
        {"kelomar://other?" + linkWith("v", "1").substr(15), LinkItem::host},
        {"kelomar://pair/x?" + linkWith("v", "1").substr(15), LinkItem::host},
        {linkWith("v", std::nullopt), LinkItem::version},
        {linkWith("v", "2"), LinkItem::version},
        {linkWith("v", "1") + "&v=1", LinkItem::link},
        {linkWith("id", std::nullopt), LinkItem::id},
        {linkWith("id", "0123456789ABCDEF0123456789ABCDEF"), LinkItem::id},
        {linkWith("id", "0123456789abcdef0123456789abcde"), LinkItem::id},
        {linkWith("id", "0123456789abcdef0123456789abcdeg"), LinkItem::id},
        {linkWith("k", std::nullopt), LinkItem::key},
        {linkWith("k", key + "="), LinkItem::key},
        {linkWith("k", key.substr(1)), LinkItem::key},
        {linkWith("k", key.substr(0, 42) + "+"), LinkItem::key},
        {linkWith("k", key.substr(0, 42) + "B"), LinkItem::key},  // stray low bits
        {linkWith("p", std::nullopt), LinkItem::psk},
        {linkWith("p", key.substr(0, 42) + "/"), LinkItem::psk},
        {linkWith("n", std::nullopt), LinkItem::name},
        {linkWith("n", ""), LinkItem::name},
        {linkWith("r", std::nullopt), LinkItem::relay},
        {linkWith("r", "https://relay.example.org"), LinkItem::relay},
        {linkWith("r", "wss://"), LinkItem::relay},
    };
    for (const Case& c : cases) {
        auto parsed = parsePairingLink(c.link);
        ASSERT_TRUE(std::holds_alternative<LinkError>(parsed)) << c.link;
        EXPECT_EQ(std::get<LinkError>(parsed).item, c.item) << c.link;
        EXPECT_FALSE(std::get<LinkError>(parsed).description().empty());
    }
}

TEST(PairingLinkTest, EachItemHasItsOwnLine) {
    // The items are listed by hand, so a new LinkItem has to be added here to be covered.
    std::vector<std::string> lines;
    for (LinkItem item :
         {LinkItem::link, LinkItem::scheme, LinkItem::host, LinkItem::version, LinkItem::id,
          LinkItem::key, LinkItem::psk, LinkItem::name, LinkItem::relay}) {
        const std::string line = LinkError{item}.description();
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // Counted before the line is added, or it would find itself.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0) << line;
        lines.push_back(line);
    }
}

}  // namespace
}  // namespace kelomar::client
