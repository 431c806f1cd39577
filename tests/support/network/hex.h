// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sodium.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace kelomar::test {

inline Bytes fromHex(std::string_view hex) {
    Bytes bytes(hex.size() / 2);
    std::size_t length = 0;
    if (sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length,
                       nullptr) != 0 ||
        length * 2 != hex.size()) {
        throw std::invalid_argument("bad hex in test data");
    }
    return bytes;
}

inline std::string toHex(ByteView bytes) {
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

}  // namespace kelomar::test
