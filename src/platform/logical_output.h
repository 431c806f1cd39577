// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/remote_display.h"

namespace kelomar {

// One output as a Wayland compositor describes it: its rectangle in the
// compositor's logical space and, when known, the pixel size of its current
// mode as shown (rotation applied).
struct LogicalOutput {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::optional<std::int32_t> pixelWidth;
    std::optional<std::int32_t> pixelHeight;
};

// The outputs, in the compositor's order, as the display report: an output
// of no size and one with the same rectangle as an earlier one (a mirror)
// left out, at most 16, the main display the one at logical (0,0) (else the
// first), every position relative to its top-left corner.
std::vector<RemoteDisplay> displaysOf(const std::vector<LogicalOutput>& outputs);

}  // namespace kelomar
