// SPDX-License-Identifier: Apache-2.0
#include "credentials.h"

#include <sodium.h>
#include <strings.h>

#include <algorithm>
#include <array>

namespace kelomar::relay {
namespace {

// Checks host ids and bearer tokens and makes session identifiers, with libsodium for the hashing,
// encoding and randomness. A host id is itself the front half of a token's digest, so
// authorizesHost looks nothing up: it hashes the token presented and compares. Text passes
// isLowerHex for length and alphabet before decodeHex turns it into bytes.
constexpr std::string_view kBearer = "Bearer ";
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kHostIdBytes = 16;
constexpr std::size_t kSessionIdBytes = 16;

bool isLowerHex(std::string_view text, std::size_t digits) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

template <std::size_t N>
bool decodeHex(std::string_view hex, std::array<unsigned char, N>& into) {
    // Without an end pointer, sodium fails on text it cannot use up whole. The length check also
    // refuses shorter text, which would leave the array's tail unwritten.
    std::size_t length = 0;
    return sodium_hex2bin(into.data(), into.size(), hex.data(), hex.size(), nullptr, &length,
                          nullptr) == 0 &&
           length == N;
}

}  // namespace

bool isHostId(std::string_view text) {
    return isLowerHex(text, kHostIdBytes * 2);
}

bool authorizesHost(std::string_view authorization, std::string_view hostId) {
    // The scheme name is case-insensitive; the token itself is not.
    if (authorization.size() < kBearer.size() ||
        ::strncasecmp(authorization.data(), kBearer.data(), kBearer.size()) != 0) {
        return false;
    }
    const std::string_view token = authorization.substr(kBearer.size());
    // The lengths are exact, so a blank after the token fails: only 7 + 64 characters pass.
    if (!isLowerHex(token, kTokenBytes * 2) || !isHostId(hostId)) {
        return false;
    }
    std::array<unsigned char, kTokenBytes> secret{};
    std::array<unsigned char, kHostIdBytes> expected{};
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    const bool decoded = decodeHex(token, secret) && decodeHex(hostId, expected);
    crypto_hash_sha256(digest.data(), secret.data(), secret.size());
    // Compares expected.size() bytes, the first 16 of the digest's 32.
    const bool matches =
        decoded && sodium_memcmp(digest.data(), expected.data(), expected.size()) == 0;
    sodium_memzero(secret.data(), secret.size());
    sodium_memzero(digest.data(), digest.size());
    return matches;
}

std::string newSessionId() {
    std::array<unsigned char, kSessionIdBytes> random{};
    randombytes_buf(random.data(), random.size());
    constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoded length counts a terminator: 16 bytes give 22 characters and 23 here.
    std::string id(sodium_base64_ENCODED_LEN(kSessionIdBytes, kVariant), '\0');
    sodium_bin2base64(id.data(), id.size(), random.data(), random.size(), kVariant);
    id.resize(id.size() - 1);  // the terminator sodium writes
    sodium_memzero(random.data(), random.size());
    return id;
}

}  // namespace kelomar::relay
