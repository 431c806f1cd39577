#include "noise/noise_cipher_state.h"

#include <sodium.h>

#include <cassert>
#include <cstring>
#include <utility>

#include "noise/noise_error.h"

namespace kelomar {

static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == NoiseCipherState::kKeySize);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == NoiseCipherState::kTagSize);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == sizeof(NoiseCipherState::Nonce));

NoiseCipherState::NoiseCipherState(SecretBytes key) : key_(std::move(key)) {
    assert(key_->size() == kKeySize);
}

NoiseCipherState::Nonce NoiseCipherState::nextNonce() {
    if (nonce_ == kMaxNonce) {
        throw NoiseFailure(NoiseError::nonceExhausted);
    }
    Nonce nonce{};
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<std::uint8_t>(nonce_ >> (8 * i));
    }
    ++nonce_;
    return nonce;
}

Bytes NoiseCipherState::encrypt(ByteView plaintext, ByteView ad) {
    Bytes out(plaintext.size() + (key_ ? kTagSize : 0));
    encryptInto(plaintext, ad, out);
    return out;
}

Bytes NoiseCipherState::decrypt(ByteView ciphertext, ByteView ad) {
    if (!key_) {
        return Bytes(ciphertext.begin(), ciphertext.end());
    }
    Bytes plaintext(ciphertext.size() >= kTagSize ? ciphertext.size() - kTagSize : 0);
    openTo(ciphertext, ad, plaintext.data());
    return plaintext;
}

std::size_t NoiseCipherState::encryptInto(ByteView plaintext, ByteView ad,
                                          std::span<std::uint8_t> out) {
    if (!key_) {
        assert(out.size() >= plaintext.size());
        if (!plaintext.empty()) {
            std::memmove(out.data(), plaintext.data(), plaintext.size());
        }
        return plaintext.size();
    }
    assert(out.size() >= plaintext.size() + kTagSize);
    const Nonce nonce = nextNonce();
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(
        out.data(), out.data() + plaintext.size(), nullptr, plaintext.data(), plaintext.size(),
        ad.data(), ad.size(), nullptr, nonce.data(), key_->data());
    return plaintext.size() + kTagSize;
}

std::size_t NoiseCipherState::decryptInPlace(std::span<std::uint8_t> message, ByteView ad) {
    if (!key_) {
        return message.size();
    }
    return openTo(message, ad, message.data());
}

std::size_t NoiseCipherState::openTo(ByteView message, ByteView ad, std::uint8_t* out) {
    if (message.size() < kTagSize) {
        throw NoiseFailure(NoiseError::badMessage);
    }
    const std::size_t bodySize = message.size() - kTagSize;
    Nonce nonce;
    try {
        nonce = nextNonce();
    } catch (const NoiseFailure&) {
        throw NoiseFailure(NoiseError::decryptFailed);
    }
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(
            out, nullptr, message.data(), bodySize, message.data() + bodySize, ad.data(), ad.size(),
            nonce.data(), key_->data()) != 0) {
        throw NoiseFailure(NoiseError::decryptFailed);
    }
    return bodySize;
}

}  // namespace kelomar
