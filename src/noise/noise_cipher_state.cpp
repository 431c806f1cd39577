// SPDX-License-Identifier: Apache-2.0
#include "noise/noise_cipher_state.h"

#include <openssl/evp.h>

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "noise/noise_error.h"

namespace kelomar {
namespace {

// Seals and opens messages with ChaCha20-Poly1305 through one OpenSSL context per state, or passes
// data through unchanged when there is no key. The constructor loads the key once; each message
// then takes its nonce from the counter, and run feeds nonce, associated data and body to the
// context before the caller deals with the tag. encrypt and decrypt size a buffer for encryptInto
// and openTo. The nonce is not part of the message, so both ends must handle messages in the same
// order.
constexpr int kEncrypt = 1;
constexpr int kDecrypt = 0;

// One message through the keyed context: `ad`, then `in` into `out` (which
// may be `in`). OpenSSL's lengths are ints; Noise messages stay far below.
bool run(EVP_CIPHER_CTX* context, int direction, const NoiseCipherState::Nonce& nonce, ByteView ad,
         const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    // Only the API needs this count: a stream cipher writes as many bytes as it reads.
    int written = 0;
    // Null cipher and key keep those already loaded, so this sets just the nonce and direction.
    // The size checks come first because the lengths are cast to int below.
    if (size > INT_MAX || ad.size() > INT_MAX ||
        EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce.data(), direction) != 1 ||
        (!ad.empty() && EVP_CipherUpdate(context, nullptr, &written, ad.data(),
                                         static_cast<int>(ad.size())) != 1)) {
        return false;
    }
    // An empty body skips the update; a 16-byte message, for instance, is a tag alone.
    return size == 0 || EVP_CipherUpdate(context, out, &written, in, static_cast<int>(size)) == 1;
}

}  // namespace

void NoiseCipherState::FreeContext::operator()(EVP_CIPHER_CTX* context) const {
    EVP_CIPHER_CTX_free(context);  // wipes the key
}

NoiseCipherState::NoiseCipherState(SecretBytes key) : context_(EVP_CIPHER_CTX_new()) {
    assert(key.size() == kKeySize);
    // No nonce is set yet, and the direction is provisional: run sets both for each message.
    if (!context_ || EVP_CipherInit_ex(context_.get(), EVP_chacha20_poly1305(), nullptr, key.data(),
                                       nullptr, kEncrypt) != 1) {
        throw std::bad_alloc();
    }
}

NoiseCipherState::Nonce NoiseCipherState::nextNonce() {
    // Checked before use, so the counter cannot wrap to 0 and repeat a nonce under the same key.
    if (nonce_ == kMaxNonce) {
        throw NoiseFailure(NoiseError::nonceExhausted);
    }
    Nonce nonce{};
    // Little-endian after four zero bytes: counter 258 (0x0102) gives nonce[4] = 2, nonce[5] = 1
    // and zeros elsewhere.
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<std::uint8_t>(nonce_ >> (8 * i));
    }
    // Advanced before the cipher runs, so a message that fails to open still uses up its number.
    ++nonce_;
    return nonce;
}

Bytes NoiseCipherState::encrypt(ByteView plaintext, ByteView ad) {
    // With a key, 5 bytes of plaintext need 21 bytes; without one, 5.
    Bytes out(plaintext.size() + (hasKey() ? kTagSize : 0));
    encryptInto(plaintext, ad, out);
    return out;
}

Bytes NoiseCipherState::decrypt(ByteView ciphertext, ByteView ad) {
    if (!hasKey()) {
        return Bytes(ciphertext.begin(), ciphertext.end());
    }
    // A message shorter than a tag gets an empty buffer instead of a wrapped size; openTo then
    // rejects it.
    Bytes plaintext(ciphertext.size() >= kTagSize ? ciphertext.size() - kTagSize : 0);
    openTo(ciphertext, ad, plaintext.data());
    return plaintext;
}

std::size_t NoiseCipherState::encryptInto(ByteView plaintext, ByteView ad,
                                          std::span<std::uint8_t> out) {
    if (!hasKey()) {
        assert(out.size() >= plaintext.size());
        if (!plaintext.empty()) {
            std::memmove(out.data(), plaintext.data(), plaintext.size());
        }
        return plaintext.size();
    }
    assert(out.size() >= plaintext.size() + kTagSize);
    const Nonce nonce = nextNonce();
    int written = 0;
    // The tag follows the ciphertext directly. Finalizing this cipher writes no bytes, so the same
    // pointer can serve for both calls.
    std::uint8_t* tag = out.data() + plaintext.size();
    // Sealing fails only if OpenSSL itself is broken: nothing may go out then.
    if (!run(context_.get(), kEncrypt, nonce, ad, plaintext.data(), plaintext.size(), out.data()) ||
        EVP_CipherFinal_ex(context_.get(), tag, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) != 1) {
        std::abort();
    }
    return plaintext.size() + kTagSize;
}

std::size_t NoiseCipherState::decryptInPlace(std::span<std::uint8_t> message, ByteView ad) {
    if (!hasKey()) {
        return message.size();
    }
    // Deciphering in place cannot overwrite the tag, which lies just past the body.
    return openTo(message, ad, message.data());
}

std::size_t NoiseCipherState::openTo(ByteView message, ByteView ad, std::uint8_t* out) {
    if (message.size() < kTagSize) {
        throw NoiseFailure(NoiseError::badMessage);
    }
    const std::size_t bodySize = message.size() - kTagSize;
    Nonce nonce;
    // When receiving, an exhausted counter is reported like any message that cannot be opened;
    // encryptInto lets nonceExhausted through.
    try {
        nonce = nextNonce();
    } catch (const NoiseFailure&) {
        throw NoiseFailure(NoiseError::decryptFailed);
    }
    // OpenSSL only reads the expected tag; the cast is its API's.
    auto* tag = const_cast<std::uint8_t*>(message.data() + bodySize);
    int written = 0;
    // The expected tag must be set before the final call, which does the comparison; by then the
    // body is already in out.
    if (!run(context_.get(), kDecrypt, nonce, ad, message.data(), bodySize, out) ||
        EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1 ||
        EVP_CipherFinal_ex(context_.get(), out + bodySize, &written) != 1) {
        // What was deciphered before the tag failed is not to be read.
        OPENSSL_cleanse(out, bodySize);
        throw NoiseFailure(NoiseError::decryptFailed);
    }
    return bodySize;
}

}  // namespace kelomar
