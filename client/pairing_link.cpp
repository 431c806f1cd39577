// SPDX-License-Identifier: Apache-2.0
#include "client/pairing_link.h"

#include <sodium.h>
#include <strings.h>

#include <algorithm>
#include <optional>

#include "common/localization.h"
#include "common/parsed_uri.h"
#include "common/relay_url.h"
#include "common/sodium_init.h"

namespace kelomar::client {
namespace {

// Turns the text of a pairing link into a PairingLink, or into the first item found wrong.
// parsePairingLink() takes the URI apart, then checks the scheme, host and query items in a fixed
// order, with small helpers for hex, keys and the relay address. No partly filled link leaves it:
// the result is either complete or a LinkError, whose description() words the refusal for the
// user. trimmedLink() is a separate step that callers run first on text from files or input.
constexpr std::size_t kKeySize = 32;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first, so strncasecmp stays within both views, which need not end in
    // a null character.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// 32 bytes from exactly 43 characters of unpadded base64url; anything else
// (padding, the other alphabet, trailing bits set) is refused.
std::optional<SecretBytes> key(std::string_view text) {
    // 43 characters carry 258 bits: the 256 of a 32-byte key and 2 spare ones, which must be zero.
    if (text.size() != 43) {
        return std::nullopt;
    }
    SecretBytes bytes(kKeySize);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an `end` pointer, libsodium stops at a foreign character without failing, so the
    // length and the end position have to be checked as well.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        length != kKeySize || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return bytes;
}

bool isRelayURL(const std::string& text) {
    // The trial join with a path shows now, rather than at the first dial, whether a URL can be
    // built on this base.
    return ParsedURI(text).isWebSocket() && makeRelayURL(text, "/v1/connect", {}).has_value();
}

}  // namespace

std::string LinkError::description() const {
    switch (item) {
        case LinkItem::link:
            return localized("El enlace de emparejamiento no se puede leer.");
        case LinkItem::scheme:
            return localized("El enlace de emparejamiento no empieza por kelomar://.");
        case LinkItem::host:
            return localized("El enlace no es de emparejamiento (se esperaba kelomar://pair).");
        case LinkItem::version:
            return localized("El enlace de emparejamiento tiene una versión desconocida (v).");
        case LinkItem::id:
            return localized("El identificador del equipo (id) del enlace no es válido.");
        case LinkItem::key:
            return localized("La clave del equipo (k) del enlace no es válida.");
        case LinkItem::psk:
            return localized("La clave compartida (p) del enlace no es válida.");
        case LinkItem::name:
            return localized("Falta el nombre del equipo (n) en el enlace.");
        case LinkItem::relay:
            return localized("La dirección del servicio remoto (r) del enlace no es válida.");
    }
    // Reached just by a value outside the enumeration. With no default case above, compilers can
    // warn when a new LinkItem lacks its text.
    return {};
}

std::variant<PairingLink, LinkError> parsePairingLink(std::string_view text) {
    // libsodium has to be initialized before key() uses it.
    ensureSodium();
    const ParsedURI parsed{std::string(text)};
    if (!parsed.parsed()) {
        return LinkError{LinkItem::link};
    }
    if (parsed.scheme() != "kelomar") {
        return LinkError{LinkItem::scheme};
    }
    if (!equalsIgnoringCase(parsed.host(), "pair") || parsed.uri().pathHead != nullptr) {
        return LinkError{LinkItem::host};
    }
    const auto items = parsed.query();
    if (!items) {
        return LinkError{LinkItem::link};
    }
    // A missing item reads as an empty string, which the version, id, key and name checks refuse
    // like an empty value.
    auto item = [&](const char* name) -> std::string {
        const auto found = items->find(name);
        return found == items->end() ? std::string() : found->second;
    };

    if (item("v") != "1") {
        return LinkError{LinkItem::version};
    }
    PairingLink link;
    link.hostId = item("id");
    if (!isLowerHex(link.hostId, 32)) {
        return LinkError{LinkItem::id};
    }
    const std::optional<SecretBytes> hostKey = key(item("k"));
    if (!hostKey) {
        return LinkError{LinkItem::key};
    }
    // key() returns exactly 32 bytes or nothing, so this fills the public key without a length
    // check.
    std::copy(hostKey->view().begin(), hostKey->view().end(), link.hostKey.begin());
    std::optional<SecretBytes> psk = key(item("p"));
    if (!psk) {
        return LinkError{LinkItem::psk};
    }
    // Moved rather than copied, so the link becomes the one owner of the psk.
    link.psk = std::move(*psk);
    link.name = item("n");
    if (link.name.empty()) {
        return LinkError{LinkItem::name};
    }
    link.relay = item("r");
    if (!isRelayURL(link.relay)) {
        return LinkError{LinkItem::relay};
    }
    return link;
}

// The result points into `text`, which must outlive it. For " ab\n" the first kept index is 1 and
// the last is 2, so 2 - 1 + 1 = 2 characters remain. Blanks inside the text stay.
std::string_view trimmedLink(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Text made of blanks alone has no first character to keep, and substr(npos) would throw.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace kelomar::client
