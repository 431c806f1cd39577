// SPDX-License-Identifier: Apache-2.0
#include "pairing/pairing_info.h"

#include <sodium.h>

#include "common/relay_url.h"
#include "common/url_query.h"

namespace kelomar {
namespace {

// Builds the two pairing links from one shared list of query items, so they differ only in how the
// relay is carried. The app link adds it as the last item. The browser link passes it to
// makeRelayPageURL as the page's address, and is absent when that call gives no URL.
constexpr const char* kLinkPrefix = "kelomar://pair?";

// What both links carry before the relay.
std::vector<QueryItem> pairingItems(const PairingInfo& info) {
    return {
        {"v", "1"},
        {"id", info.hostId},
        {"k", base64URL(info.hostPublicKey)},
        {"p", base64URL(info.psk)},
        {"n", info.name},
    };
}

}  // namespace

std::string base64URL(ByteView bytes) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length macro counts a closing NUL: 32 bytes give 43 characters plus the NUL, 44 in all.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.find('\0'));
    return text;
}

std::string PairingInfo::link() const {
    std::vector<QueryItem> items = pairingItems(*this);
    items.emplace_back("r", relay);
    return kLinkPrefix + composeQuery(items);
}

std::optional<std::string> PairingInfo::browserLink() const {
    return makeRelayPageURL(relay, "/view", composeQuery(pairingItems(*this)));
}

}  // namespace kelomar
