// SPDX-License-Identifier: Apache-2.0
#pragma once

// A host identity for the relay benchmarks, made as an agent makes its own:
// a random secret is the bearer token, its SHA-256 (first half) the host id.
#include <sodium.h>

#include <string>

namespace kelomar::bench {

struct BenchHost {
    std::string hostId;
    std::string token;
};

inline std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

// Needs sodium_init() first.
inline BenchHost newBenchHost() {
    unsigned char secret[32];
    unsigned char digest[crypto_hash_sha256_BYTES];
    randombytes_buf(secret, sizeof secret);
    crypto_hash_sha256(digest, secret, sizeof secret);
    return {hex(digest, 16), hex(secret, sizeof secret)};
}

}  // namespace kelomar::bench
