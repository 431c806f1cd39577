// SPDX-License-Identifier: Apache-2.0
#include "pairing/pairing_info.h"

#include <sodium.h>

#include "common/url_query.h"

namespace kelomar {
namespace {

// Builds the pairing link by encoding the two binary keys as base64url text and passing all fields
// to composeQuery.
constexpr const char* kLinkPrefix = "kelomar://pair?";

}  // namespace

std::string base64URL(ByteView bytes) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length macro counts the terminating NUL: 32 bytes need 44, of which 43 are text.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    // Drops that NUL, which would otherwise end up inside the link.
    text.resize(text.find('\0'));
    return text;
}

std::string PairingInfo::link() const {
    return kLinkPrefix + composeQuery({
                             {"v", "1"},
                             {"id", hostId},
                             {"k", base64URL(hostPublicKey)},
                             {"p", base64URL(psk)},
                             {"n", name},
                             {"r", relay},
                         });
}

}  // namespace kelomar
