// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelomar::test {

// One whole frame of a VNC server, as a viewer speaking RFB 3.8 receives it:
// no authentication, pixels asked for as 32 bits (blue, green, red, unused
// bytes in that order) and raw encoding only.
struct RfbFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes, rows top down
    std::string failure;               // why no frame came; empty when one did

    // The red, green and blue of one pixel, as 0xRRGGBB.
    std::uint32_t rgb(int x, int y) const;
};

// Connects to the VNC server at 127.0.0.1:`port` (a server, or a tunnel to
// one) and reads one full frame, giving up after `limit`. Blocks.
RfbFrame readRfbFrame(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace kelomar::test
