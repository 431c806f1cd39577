// SPDX-License-Identifier: Apache-2.0
#include "common/secret_bytes.h"

#include <sodium.h>

#include <utility>

namespace kelomar {

// Keeps a secret in one vector and zeroes it before its buffer is released or replaced. Moves hand
// the buffer over and leave the source empty.
SecretBytes SecretBytes::copyOf(ByteView bytes) {
    SecretBytes secret;
    secret.bytes_.assign(bytes.begin(), bytes.end());
    return secret;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Must come before the assignment, which gives up the old buffer with its contents.
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretBytes::~SecretBytes() {
    wipe();
}

void SecretBytes::wipe() {
    if (!bytes_.empty()) {
        sodium_memzero(bytes_.data(), bytes_.size());
    }
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
    // Sizes go first, as sodium_memcmp reads a.size() bytes from both sides, in constant time.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kelomar
