// SPDX-License-Identifier: Apache-2.0
#include "terminal_qr.h"

namespace kelomar {

// Walks the padded square two rows at a time and picks one block character for each upper and
// lower module pair.
std::string terminalQr(const QrCode& code) {
    constexpr int kQuietZone = 4;
    constexpr const char* kDarkOnWhite = "\033[30;107m";
    constexpr const char* kReset = "\033[0m";
    const int side = code.size + 2 * kQuietZone;
    auto dark = [&](int x, int y) {
        x -= kQuietZone;
        y -= kQuietZone;
        return x >= 0 && y >= 0 && x < code.size && y < code.size && code.isDark(x, y);
    };
    std::string text;
    for (int y = 0; y < side; y += 2) {
        text += kDarkOnWhite;
        for (int x = 0; x < side; ++x) {
            const bool top = dark(x, y);
            // A 21-module code gives side 29: the last pass has y = 28 and no row below, so its
            // lower half counts as light.
            const bool bottom = y + 1 < side && dark(x, y + 1);
            text += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
        }
        text += kReset;
        text += '\n';
    }
    return text;
}

}  // namespace kelomar
