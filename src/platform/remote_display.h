// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

namespace kelomar {

// One active, non-mirrored display: its rectangle in the desktop's logical
// coordinates (the main display's top-left corner is the origin, y grows
// downward) and the pixel size of its current mode when known.
struct RemoteDisplay {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool main = false;
    std::optional<double> pixelWidth;
    std::optional<double> pixelHeight;

    friend bool operator==(const RemoteDisplay&, const RemoteDisplay&) = default;
};

}  // namespace kelomar
