// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bytes.h"

namespace kelomar {

// Key material: an owned byte string that is wiped when it is destroyed or
// overwritten. Move-only, so a secret exists in exactly one place; copy it
// deliberately with `copyOf`. Not thread-safe; owned by one object at a time.
class SecretBytes {
  public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    static SecretBytes copyOf(ByteView bytes);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    ByteView view() const { return bytes_; }
    operator ByteView() const { return bytes_; }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

  private:
    void wipe();

    std::vector<std::uint8_t> bytes_;
};

}  // namespace kelomar
