// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/secret_bytes.h"
#include "noise/noise_cipher_state.h"

namespace kelomar {

// The Noise symmetric state for SHA-256: chaining key `ck`, handshake hash
// `h` and the handshake's cipher state. Keys are derived with the Noise HKDF
// over HMAC-SHA-256. Lives for one handshake; move-only; one thread.
class SymmetricState {
  public:
    static constexpr std::size_t kHashSize = 32;
    using Hash = std::array<std::uint8_t, kHashSize>;

    // h = the UTF-8 name padded with zeros when it fits in 32 bytes, else its
    // SHA-256; ck = h; no cipher key.
    explicit SymmetricState(std::string_view protocolName);

    const Hash& handshakeHash() const { return h_; }
    const NoiseCipherState& cipher() const { return cipher_; }

    // h = SHA-256(h || data).
    void mixHash(ByteView data);
    // The Noise HKDF of `ikm` under ck: `count` (1 to 255) 32-byte outputs.
    std::vector<SecretBytes> hkdf(ByteView ikm, std::size_t count) const;
    // ck, k = HKDF(ikm, 2); the cipher's counter restarts at 0.
    void mixKey(ByteView ikm);
    // ck, t, k = HKDF(ikm, 3); mixHash(t); the cipher's counter restarts at 0.
    void mixKeyAndHash(ByteView ikm);
    // Encrypts with h as associated data, then mixes the ciphertext into h.
    Bytes encryptAndHash(ByteView plaintext);
    // Decrypts with h as associated data; mixes the received bytes into h
    // only on success. Throws NoiseFailure.
    Bytes decryptAndHash(ByteView ciphertext);
    // The two transport cipher states (first, second); changes nothing.
    std::pair<NoiseCipherState, NoiseCipherState> split() const;

  private:
    SecretBytes ck_;
    Hash h_{};
    NoiseCipherState cipher_;
};

}  // namespace kelomar
