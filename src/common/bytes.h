// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelomar {

// An owned byte string. Byte strings travel by value between layers.
using Bytes = std::vector<std::uint8_t>;

// A read-only view of bytes owned elsewhere; valid only while the owner is.
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Bytes toBytes(std::string_view text) {
    ByteView view = asBytes(text);
    return {view.begin(), view.end()};
}

inline std::string toString(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kelomar
