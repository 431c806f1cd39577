// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "common/secret_bytes.h"
#include "noise/x25519.h"

namespace kelomar::client {

// What a pairing link tells a client about the computer it pairs with: where
// to find it and the keys that prove who it is. Move-only (it holds the psk).
struct PairingLink {
    std::string hostId;         // 32 lowercase hex digits
    X25519PublicKey hostKey{};  // the computer's static key
    SecretBytes psk;            // 32 bytes
    std::string name;           // the computer's name, for people
    std::string relay;          // the relay's base URL, ws:// or wss://
};

// The part of a link that is missing or wrong.
enum class LinkItem { link, scheme, host, version, id, key, psk, name, relay };

// Why a link was refused: the first item found wrong.
struct LinkError {
    LinkItem item;

    // One localized line naming the item, for the user.
    std::string description() const;

    friend bool operator==(const LinkError&, const LinkError&) = default;
};

// Reads kelomar://pair?v=1&id=…&k=…&p=…&n=…&r=… as the agent writes it:
// scheme "kelomar", host "pair", v "1", id 32 lowercase hex digits, k and p
// 32 bytes each in unpadded base64url (43 characters), n not empty, r a ws://
// or wss:// URL with a host. Items come in any order; unknown ones are
// ignored, a repeated one is wrong. Pure; any thread.
std::variant<PairingLink, LinkError> parsePairingLink(std::string_view text);

// `text` without the blanks and line ends that editors, shells and pastes
// leave around a link. Pure; any thread.
std::string_view trimmedLink(std::string_view text);

}  // namespace kelomar::client
