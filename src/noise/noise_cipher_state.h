// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/bytes.h"
#include "common/secret_bytes.h"

struct evp_cipher_ctx_st;  // OpenSSL's EVP_CIPHER_CTX

namespace kelomar {

// The Noise cipher state for ChaChaPoly: an optional 32-byte key and the
// counter of the next message, which is the implicit nonce (4 zero bytes,
// then the counter little-endian). Without a key, data passes through
// unchanged and the counter stays put.
//
// The AEAD is OpenSSL's ChaCha20-Poly1305 (RFC 8439), keyed once per state;
// each message only sets its nonce.
//
// Move-only (it holds key material, wiped when it is destroyed). Used by one
// owner on one thread.
class NoiseCipherState {
  public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::uint64_t kMaxNonce = ~std::uint64_t{0};  // never usable
    using Nonce = std::array<std::uint8_t, 12>;

    NoiseCipherState() = default;
    // Installs `key` (32 bytes) with the counter at 0.
    explicit NoiseCipherState(SecretBytes key);

    bool hasKey() const { return context_ != nullptr; }
    std::uint64_t nonce() const { return nonce_; }
    // Moves the counter; for rekey-free resumption and tests.
    void setNonce(std::uint64_t nonce) { nonce_ = nonce; }

    // The nonce of the current counter, then advances it. Throws
    // NoiseFailure(nonceExhausted) at 2^64 - 1, changing nothing.
    Nonce nextNonce();

    // Seals `plaintext` (authenticating `ad`) into a new buffer of
    // plaintext.size() + kTagSize bytes. Throws NoiseFailure(nonceExhausted).
    Bytes encrypt(ByteView plaintext, ByteView ad);
    // Opens `ciphertext`; throws NoiseFailure(badMessage) below 16 bytes
    // (counter untouched) and NoiseFailure(decryptFailed) on any other
    // failure (counter consumed).
    Bytes decrypt(ByteView ciphertext, ByteView ad);

    // encrypt without allocating: writes into `out`, which must hold
    // plaintext.size() + kTagSize bytes (plaintext.size() without a key) and
    // may start at plaintext.data(). Returns the bytes written.
    std::size_t encryptInto(ByteView plaintext, ByteView ad, std::span<std::uint8_t> out);
    // decrypt in place: the plaintext replaces the start of `message`.
    // Returns the plaintext's length. Errors as decrypt.
    std::size_t decryptInPlace(std::span<std::uint8_t> message, ByteView ad);

  private:
    // Opens a keyed message into `out` (which may be message.data()).
    std::size_t openTo(ByteView message, ByteView ad, std::uint8_t* out);

    struct FreeContext {
        void operator()(evp_cipher_ctx_st* context) const;
    };

    // Holds the key; none without one.
    std::unique_ptr<evp_cipher_ctx_st, FreeContext> context_;
    std::uint64_t nonce_ = 0;
};

}  // namespace kelomar
