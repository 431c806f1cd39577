// SPDX-License-Identifier: Apache-2.0
#include "common/uuid.h"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "common/sodium_init.h"

namespace kelomar {

// Draws 16 random bytes from libsodium, which must be initialised first, overwrites the six
// version and variant bits, and writes the result as hex in groups of 8-4-4-4-12.
std::string newUuid() {
    ensureSodium();
    std::array<std::uint8_t, 16> bytes;
    randombytes_buf(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Counted in bytes, two digits each; 32 digits and 4 dashes fill the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace kelomar
