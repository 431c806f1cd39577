// SPDX-License-Identifier: Apache-2.0
#include "session/hello.h"

#include <utf8proc.h>

#include <nlohmann/json.hpp>

namespace kelomar {

namespace {

// Turns a client's hello into a device name fit for a label. deviceNameFromHello parses the JSON,
// passes the "device" string through printableText and then cuts the result with firstCharacters.
// The cut comes last because replacement can lengthen the text: a one-byte control becomes the
// three bytes of U+FFFD, so a byte limit applied earlier could be passed again.
bool actsInsteadOfShowing(utf8proc_int32_t codepoint) {
    if (codepoint < 0x20 || (codepoint >= 0x7f && codepoint <= 0x9f)) {
        return true;  // C0, DEL, C1
    }
    if (codepoint == 0x2028 || codepoint == 0x2029) {
        return true;  // line and paragraph separators
    }
    return (codepoint >= 0x202a && codepoint <= 0x202e) ||  // embeddings and overrides
           (codepoint >= 0x2066 && codepoint <= 0x2069);    // isolates
}

}  // namespace

// Walks by size rather than to a terminator, so an embedded NUL is replaced like the other
// controls instead of ending the text.
std::string printableText(const std::string& text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    std::string shown;
    shown.reserve(text.size());
    utf8proc_ssize_t offset = 0;
    while (offset < size) {
        utf8proc_int32_t codepoint = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + offset, size - offset, &codepoint);
        if (length <= 0) {
            break;
        }
        if (actsInsteadOfShowing(codepoint)) {
            shown += kReplacement;
        } else {
            shown.append(text, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        }
        offset += length;
    }
    return shown;
}

// With "e", U+0301, "x" and a count of 1, the accent joins the "e", the break before "x" sets kept
// to 3, and those three bytes are returned. With maxBytes 2 the accent does not fit, kept is still
// 0 and the result is empty.
std::string firstCharacters(const std::string& text, std::size_t count, std::size_t maxBytes) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    // Carried from call to call, since some breaks, such as those between paired flag symbols,
    // depend on more than the two neighbouring code points.
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    std::size_t characters = 0;
    utf8proc_ssize_t offset = 0;
    utf8proc_ssize_t kept = 0;  // where the last whole cluster within both bounds ends
    while (offset < size) {
        utf8proc_int32_t codepoint = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + offset, size - offset, &codepoint);
        if (length <= 0) {
            kept = offset;  // not UTF-8 from here on
            break;
        }
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) {
            kept = offset;
            if (characters == count) {
                break;
            }
            ++characters;
        }
        // Leaves kept at the start of the current cluster, which drops the part of it already
        // walked.
        if (static_cast<std::size_t>(offset + length) > maxBytes) {
            break;
        }
        previous = codepoint;
        offset += length;
        // No later break will mark the end of the last cluster, so the end of the text does.
        if (offset == size) {
            kept = offset;
        }
    }
    return text.substr(0, static_cast<std::size_t>(kept));
}

std::optional<std::string> deviceNameFromHello(ByteView hello) {
    // With exceptions off, malformed input gives a discarded value, which is not an object and
    // fails the next check.
    const nlohmann::json object = nlohmann::json::parse(hello.begin(), hello.end(), nullptr,
                                                        /*allow_exceptions=*/false);
    if (!object.is_object() || object.empty()) {
        return std::nullopt;
    }
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) {
            return std::nullopt;
        }
    }
    const auto device = object.find("device");
    if (device == object.end()) {
        return std::nullopt;
    }
    std::string name = firstCharacters(printableText(device->get<std::string>()),
                                       kMaxDeviceNameLength, kMaxDeviceNameBytes);
    // Reached by an empty "device", and also when the first cluster alone passes the byte limit.
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

}  // namespace kelomar
