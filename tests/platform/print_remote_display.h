// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <ostream>

#include "platform/remote_display.h"

namespace kelomar {

// How GoogleTest shows a display in a failure: {x,y widthxheight main pixels WxH}.
inline void PrintTo(const RemoteDisplay& display, std::ostream* out) {
    *out << "{" << display.x << "," << display.y << " " << display.width << "x" << display.height
         << (display.main ? " main" : "");
    if (display.pixelWidth && display.pixelHeight) {
        *out << " pixels " << *display.pixelWidth << "x" << *display.pixelHeight;
    }
    *out << "}";
}

}  // namespace kelomar
