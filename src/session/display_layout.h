#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The display report sent to each client as the server hello.
struct DisplayLayout {
    std::vector<RemoteDisplay> displays;

    friend bool operator==(const DisplayLayout&, const DisplayLayout&) = default;

    // Compact JSON: {"displays":[{"x":0,"y":0,"width":1512,...}]}; integral
    // values without a fraction; pixel members omitted when unknown. Empty
    // when a value cannot be written (not finite).
    std::string toJson() const;
};

}  // namespace kelomar
