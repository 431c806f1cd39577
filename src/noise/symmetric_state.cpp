// SPDX-License-Identifier: Apache-2.0
#include "noise/symmetric_state.h"

#include <sodium.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

namespace kelomar {
namespace {

// Carries a handshake's chaining key, transcript hash and current cipher from step to step. Each
// mixed secret goes through hkdf, which replaces the chaining key and the cipher key, while each
// message part passes through the cipher with the hash as associated data and is then hashed in.
// Both peers must therefore make the same calls in the same order. split comes last and derives
// the transport keys from the final chaining key.
static_assert(crypto_hash_sha256_BYTES == SymmetricState::kHashSize);
static_assert(crypto_auth_hmacsha256_BYTES == SymmetricState::kHashSize);

void hmacSha256(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    for (ByteView part : parts) {
        crypto_auth_hmacsha256_update(&state, part.data(), part.size());
    }
    crypto_auth_hmacsha256_final(&state, out);
    // The state holds data derived from the key, so it is wiped before the stack is reused.
    sodium_memzero(&state, sizeof state);
}

}  // namespace

SymmetricState::SymmetricState(std::string_view protocolName) : ck_(kHashSize) {
    const ByteView name = asBytes(protocolName);
    // Padding relies on h_ starting as zeros: a 20-byte name leaves 12 of them, 32 bytes fit
    // exactly, and 33 are hashed.
    if (name.size() <= kHashSize) {
        std::copy(name.begin(), name.end(), h_.begin());
    } else {
        crypto_hash_sha256(h_.data(), name.data(), name.size());
    }
    std::copy(h_.begin(), h_.end(), ck_.data());
}

void SymmetricState::mixHash(ByteView data) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, h_.data(), h_.size());
    crypto_hash_sha256_update(&state, data.data(), data.size());
    crypto_hash_sha256_final(&state, h_.data());
}

std::vector<SecretBytes> SymmetricState::hkdf(ByteView ikm, std::size_t count) const {
    // The round number is hashed as a single byte, hence the limit of 255.
    if (count < 1 || count > 255) {
        throw std::invalid_argument("HKDF output count must be 1 to 255");
    }
    SecretBytes tempKey(kHashSize);
    hmacSha256(ck_, {ikm}, tempKey.data());
    std::vector<SecretBytes> outputs;
    outputs.reserve(count);
    // Empty in the first round, so output 1 is HMAC(tempKey, 0x01) and output 2 is HMAC(tempKey,
    // output 1 || 0x02).
    ByteView previous;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::uint8_t index = static_cast<std::uint8_t>(i);
        SecretBytes output(kHashSize);
        hmacSha256(tempKey, {previous, ByteView(&index, 1)}, output.data());
        outputs.push_back(std::move(output));
        // Views the stored element, since the local output has been moved from.
        previous = outputs.back();
    }
    return outputs;
}

void SymmetricState::mixKey(ByteView ikm) {
    std::vector<SecretBytes> out = hkdf(ikm, 2);
    ck_ = std::move(out[0]);
    cipher_ = NoiseCipherState(std::move(out[1]));
}

void SymmetricState::mixKeyAndHash(ByteView ikm) {
    std::vector<SecretBytes> out = hkdf(ikm, 3);
    ck_ = std::move(out[0]);
    // Puts the secret into the transcript as well, so later associated data depends on it.
    mixHash(out[1]);
    cipher_ = NoiseCipherState(std::move(out[2]));
}

Bytes SymmetricState::encryptAndHash(ByteView plaintext) {
    Bytes ciphertext = cipher_.encrypt(plaintext, h_);
    // Hashing comes after sealing: the peer must open with the hash as it was before this
    // ciphertext.
    mixHash(ciphertext);
    return ciphertext;
}

Bytes SymmetricState::decryptAndHash(ByteView ciphertext) {
    Bytes plaintext = cipher_.decrypt(ciphertext, h_);
    mixHash(ciphertext);
    return plaintext;
}

std::pair<NoiseCipherState, NoiseCipherState> SymmetricState::split() const {
    // With no new input, the keys depend on the chaining key alone.
    std::vector<SecretBytes> out = hkdf({}, 2);
    return {NoiseCipherState(std::move(out[0])), NoiseCipherState(std::move(out[1]))};
}

}  // namespace kelomar
