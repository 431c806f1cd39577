// SPDX-License-Identifier: Apache-2.0
#include "agent/agent_identity.h"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "common/sodium_init.h"

namespace kelomar {
namespace {

// Makes, saves and reloads the host's identity as one flat 96-byte record: the static key, then
// the psk, then the host secret, 32 bytes each. The record carries no tags or lengths, so
// saveIdentity and loadIdentity must agree on that order. The host id and the relay token are not
// stored; both are computed from the host secret on demand.
constexpr std::size_t kSecretSize = 32;
constexpr std::size_t kHostIdBytes = 16;  // 32 hex digits

static_assert(AgentIdentity::kStoredSize == X25519PrivateKey::kSize + 2 * kSecretSize);

}  // namespace

std::string AgentIdentity::hostId() const {
    return deriveHostId(hostSecret);
}

std::string AgentIdentity::relayToken() const {
    return hexString(hostSecret);
}

SecretBytes randomBytes(std::size_t count) {
    ensureSodium();
    SecretBytes bytes(count);
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

std::string hexString(ByteView bytes) {
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();  // the terminator sodium_bin2hex writes
    return hex;
}

std::string deriveHostId(ByteView hostSecret) {
    ensureSodium();
    SecretBytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), hostSecret.data(), hostSecret.size());
    // Keeps 16 of the digest's 32 bytes, which makes the 32 hex digits of a host id.
    return hexString(digest.view().first(kHostIdBytes));
}

AgentIdentity generateIdentity() {
    return AgentIdentity{X25519PrivateKey::generate(), randomBytes(kSecretSize),
                         randomBytes(kSecretSize)};
}

LoadedIdentity loadIdentity(CredentialStore& store) {
    StoredValue stored = store.read(kIdentityAccount);
    if (const StoreReadError* error = std::get_if<StoreReadError>(&stored)) {
        return *error;
    }
    ByteView all = std::get<SecretBytes>(stored).view();
    // The exact size is checked before slicing, so the fixed offsets below stay inside the record.
    if (all.size() != AgentIdentity::kStoredSize) {
        return StoreReadError::notFound;
    }
    std::optional<X25519PrivateKey> key =
        X25519PrivateKey::fromRaw(all.first(X25519PrivateKey::kSize));
    if (!key) {
        return StoreReadError::notFound;
    }
    // The 64 bytes after the key: the first 32 are the psk, the rest the host secret.
    ByteView secrets = all.subspan(X25519PrivateKey::kSize);
    return AgentIdentity{std::move(*key), SecretBytes::copyOf(secrets.first(kSecretSize)),
                         SecretBytes::copyOf(secrets.subspan(kSecretSize))};
}

bool saveIdentity(CredentialStore& store, const AgentIdentity& identity) {
    // A malformed identity would be stored as an item that never loads again.
    if (identity.psk.size() != kSecretSize || identity.hostSecret.size() != kSecretSize) {
        return false;
    }
    SecretBytes stored(AgentIdentity::kStoredSize);
    std::uint8_t* out = stored.data();
    for (ByteView part :
         {identity.staticKey.raw(), identity.psk.view(), identity.hostSecret.view()}) {
        // Each copy returns the position after its last byte, so the parts start at offsets 0, 32
        // and 64.
        out = std::copy(part.begin(), part.end(), out);
    }
    return store.replace(kIdentityAccount, stored);
}

}  // namespace kelomar
