// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "common/bytes.h"
#include "common/secret_bytes.h"
#include "noise/x25519.h"
#include "platform/credential_store.h"

namespace kelomar {

// The host's long-lived identity: the Noise static key, the pre-shared key
// given to clients at pairing, and the host secret behind the host id and
// the relay token. Replacing it invalidates every pairing. Move-only value.
struct AgentIdentity {
    static constexpr std::size_t kStoredSize = 96;  // static key, psk, host secret

    X25519PrivateKey staticKey;
    SecretBytes psk;         // 32 bytes
    SecretBytes hostSecret;  // 32 bytes; leaves the host only as the relay token

    // 32 lowercase hex digits naming this host to clients and the relay.
    std::string hostId() const;
    // The relay bearer token: the host secret as 64 lowercase hex digits.
    std::string relayToken() const;
    const X25519PublicKey& hostPublicKey() const { return staticKey.publicKey(); }
};

// The account name of the stored identity.
inline constexpr std::string_view kIdentityAccount = "identity.v1";

// `count` bytes from the system's secure random generator.
SecretBytes randomBytes(std::size_t count);
// Every byte as two lowercase hex digits, no separator.
std::string hexString(ByteView bytes);
// The first 32 hex digits of SHA-256(hostSecret).
std::string deriveHostId(ByteView hostSecret);

// A new identity; not saved.
AgentIdentity generateIdentity();
// A stored identity, or why none could be loaded.
using LoadedIdentity = std::variant<AgentIdentity, StoreReadError>;

// The stored identity. An item that is not an identity (not 96 bytes, an
// unusable key) counts as not found.
LoadedIdentity loadIdentity(CredentialStore& store);
// Replaces the stored identity. Returns false when it could not be stored.
bool saveIdentity(CredentialStore& store, const AgentIdentity& identity);

}  // namespace kelomar
