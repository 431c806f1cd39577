#pragma once

#include <vector>

#include "platform/remote_display.h"

namespace kelomar {

// The displays of the X screen named by $DISPLAY, from its XRandR monitors:
// at most 16, mirrors (a display showing the same area as an earlier one)
// dropped, positions relative to the primary display's top-left corner.
// Empty when no display answers. Never throws; any thread.
std::vector<RemoteDisplay> xrandrDisplays();

}  // namespace kelomar
