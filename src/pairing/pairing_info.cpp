#include "pairing/pairing_info.h"

#include <sodium.h>
#include <uriparser/Uri.h>

#include <array>
#include <stdexcept>

namespace kelomar {
namespace {

constexpr const char* kLinkPrefix = "kelomar://pair?";

// Joins name=value items with "&", percent-encoding every character outside
// the unreserved set. A blank becomes %20, never "+", which clients' URL
// parsers would keep as a literal plus.
std::string composeQuery(const std::array<std::pair<const char*, std::string>, 6>& items) {
    std::array<UriQueryListA, 6> list{};
    for (std::size_t i = 0; i < items.size(); ++i) {
        list[i].key = items[i].first;
        list[i].value = items[i].second.c_str();
        list[i].next = i + 1 < items.size() ? &list[i + 1] : nullptr;
    }
    int required = 0;
    if (uriComposeQueryCharsRequiredExA(list.data(), &required, URI_FALSE, URI_FALSE) !=
        URI_SUCCESS) {
        throw std::runtime_error("cannot size the pairing query");
    }
    std::string query(static_cast<std::size_t>(required) + 1, '\0');
    int written = 0;
    if (uriComposeQueryExA(query.data(), list.data(), required + 1, &written, URI_FALSE,
                           URI_FALSE) != URI_SUCCESS) {
        throw std::runtime_error("cannot compose the pairing query");
    }
    query.resize(static_cast<std::size_t>(written) - 1);  // drop the terminator
    return query;
}

}  // namespace

std::string base64URL(ByteView bytes) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.find('\0'));
    return text;
}

std::string PairingInfo::link() const {
    return kLinkPrefix + composeQuery({{
                             {"v", "1"},
                             {"id", hostId},
                             {"k", base64URL(hostPublicKey)},
                             {"p", base64URL(psk)},
                             {"n", name},
                             {"r", relay},
                         }});
}

}  // namespace kelomar
