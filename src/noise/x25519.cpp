// SPDX-License-Identifier: Apache-2.0
#include "noise/x25519.h"

#include <sodium.h>

#include <utility>

#include "common/sodium_init.h"

namespace kelomar {

// Wraps libsodium's Curve25519 for the handshake. Each private key carries its public half,
// derived once when built from raw bytes, and agree combines the private half with a peer's public
// key.
static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == 32);

X25519PrivateKey::X25519PrivateKey(SecretBytes raw) : raw_(std::move(raw)) {
    crypto_scalarmult_base(publicKey_.data(), raw_.data());
}

X25519PrivateKey X25519PrivateKey::generate() {
    // libsodium must be initialized before its random generator is used.
    ensureSodium();
    SecretBytes raw(kSize);
    randombytes_buf(raw.data(), raw.size());
    return X25519PrivateKey(std::move(raw));
}

std::optional<X25519PrivateKey> X25519PrivateKey::fromRaw(ByteView raw) {
    if (raw.size() != kSize) {
        return std::nullopt;
    }
    return X25519PrivateKey(SecretBytes::copyOf(raw));
}

SecretBytes X25519PrivateKey::agree(const X25519PublicKey& peer) const {
    SecretBytes shared(crypto_scalarmult_BYTES);
    // A nonzero result means the shared secret came out all zero, which would add nothing secret
    // to the handshake.
    if (crypto_scalarmult(shared.data(), raw_.data(), peer.data()) != 0) {
        throw NoiseFailure(NoiseError::decryptFailed);
    }
    return shared;
}

}  // namespace kelomar
