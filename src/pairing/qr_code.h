// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kelomar {

// A QR symbol as its square grid of modules (true = dark), without a quiet
// zone: error correction level M, version, mode and mask chosen by the
// encoder for the text's UTF-8 bytes.
struct QrCode {
    int size = 0;            // modules per side
    std::vector<bool> dark;  // row by row, size * size

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }

    // Absent when the text does not fit any QR version at level M.
    static std::optional<QrCode> encode(std::string_view text);
};

}  // namespace kelomar
