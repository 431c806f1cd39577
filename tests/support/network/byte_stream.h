// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/bytes.h"
#include "support/network/hex.h"

namespace kelomar::test {

// A reproducible stream of pseudo-random bytes (xorshift), fast enough to
// feed gigabytes through a tunnel without the source being the bottleneck.
class PatternSource {
  public:
    explicit PatternSource(std::uint64_t seed) : state_(seed | 1) {}

    // Fills `out` with the next bytes of the stream.
    void fill(Bytes& out) {
        std::size_t i = 0;
        for (; i + 8 <= out.size(); i += 8) {
            const std::uint64_t word = next();
            std::memcpy(out.data() + i, &word, 8);
        }
        for (const std::uint64_t word = next(); i < out.size(); ++i) {
            out[i] = static_cast<std::uint8_t>(word >> (8 * (i % 8)));
        }
    }

  private:
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    std::uint64_t state_;
};

// SHA-256 over everything given to add(), with its byte count.
class StreamDigest {
  public:
    StreamDigest() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    }

    void add(ByteView bytes) {
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
        count_ += bytes.size();
    }

    std::uint64_t count() const { return count_; }

    // The digest as hex; call once, at the end.
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest, &length);
        return toHex(ByteView(digest, length));
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
    std::uint64_t count_ = 0;
};

}  // namespace kelomar::test
