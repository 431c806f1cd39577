// SPDX-License-Identifier: Apache-2.0
#include "client/remembered_name.h"

#include <utf8proc.h>

#include "session/hello.h"

namespace kelomar::client {
namespace {

// Decides which names a remembered computer may have and derives such a name from the one a
// computer gives itself. Both public functions walk the text with forEachCharacter and judge each
// code point with fitsAName. rememberedNameFor then passes its result to isRememberedName, so the
// two cannot disagree. Nothing is shared or kept between calls.
constexpr std::string_view kPunctuation = "-_.+";

bool fitsAName(utf8proc_int32_t codepoint) {
    if (codepoint < 0x80) {
        const char c = static_cast<char>(codepoint);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kPunctuation.find(c) != std::string_view::npos;
    }
    // Beyond ASCII only letters, marks and numbers pass. Spaces, symbols, control and invisible
    // formatting characters fall to the default.
    switch (utf8proc_category(codepoint)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// Calls `each(codepoint, bytes)` for every character of `text`; false when
// `text` is not UTF-8.
template <typename Each>
bool forEachCharacter(std::string_view text, Each each) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t offset = 0; offset < size;) {
        utf8proc_int32_t codepoint = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + offset, size - offset, &codepoint);
        // A negative length marks malformed UTF-8. Stopping at zero as well guarantees that offset
        // moves forward on every pass.
        if (length <= 0) {
            return false;
        }
        each(codepoint,
             text.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
        offset += length;
    }
    return true;
}

}  // namespace

bool isRememberedName(std::string_view text) {
    if (text.empty() || text.size() > kMaxRememberedNameBytes || text.front() == '-' ||
        text.front() == '.' || text == "pair") {
        return false;
    }
    bool fits = true;
    // The walk must stay to the left of `fits`: it sets the flag that the right side reads.
    return forEachCharacter(text, [&](utf8proc_int32_t codepoint,
                                      std::string_view) { fits = fits && fitsAName(codepoint); }) &&
           fits;
}

std::optional<std::string> rememberedNameFor(std::string_view computerName) {
    std::string name;
    forEachCharacter(computerName, [&](utf8proc_int32_t codepoint, std::string_view bytes) {
        if (fitsAName(codepoint)) {
            name += bytes;
        } else if (!name.empty() && name.back() != '-') {
            // A run gives one dash and a leading run gives none: "Ana's Mac (2)" becomes
            // "Ana-s-Mac-2-", and the trim below drops the last dash.
            name += '-';
        }
    });
    name = firstCharacters(name.substr(std::min(name.find_first_not_of("-."), name.size())),
                           kMaxRememberedNameBytes, kMaxRememberedNameBytes);
    // For a name without any other character, npos + 1 wraps to 0 and everything is erased.
    name.erase(std::min(name.find_last_not_of('-') + 1, name.size()));
    if (!isRememberedName(name)) {
        return std::nullopt;
    }
    return name;
}

}  // namespace kelomar::client
