// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "common/secret_bytes.h"
#include "noise/noise_error.h"

namespace kelomar {

// A Curve25519 public key in its 32-byte raw form (RFC 7748).
using X25519PublicKey = std::array<std::uint8_t, 32>;

// A Curve25519 private key for key agreement. Move-only; the key bytes are
// wiped when the object is destroyed. Not thread-safe.
class X25519PrivateKey {
  public:
    static constexpr std::size_t kSize = 32;

    // A fresh key from the system's secure random generator.
    static X25519PrivateKey generate();
    // The key whose raw bytes are `raw`; absent unless `raw` has 32 bytes.
    static std::optional<X25519PrivateKey> fromRaw(ByteView raw);

    // A copy of the key; its public half is copied, not derived again (a
    // session clones the identity key on every handshake).
    X25519PrivateKey clone() const {
        return X25519PrivateKey(SecretBytes::copyOf(raw_), publicKey_);
    }

    ByteView raw() const { return raw_; }
    const X25519PublicKey& publicKey() const { return publicKey_; }

    // The 32-byte shared secret with `peer`. A low-order peer key, which gives
    // the all-zero result, throws NoiseFailure(decryptFailed): to the
    // handshake it is one more forged message.
    SecretBytes agree(const X25519PublicKey& peer) const;

  private:
    explicit X25519PrivateKey(SecretBytes raw);
    X25519PrivateKey(SecretBytes raw, const X25519PublicKey& publicKey)
        : raw_(std::move(raw)), publicKey_(publicKey) {}

    SecretBytes raw_;
    X25519PublicKey publicKey_{};
};

}  // namespace kelomar
