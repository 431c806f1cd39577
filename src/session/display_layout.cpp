// SPDX-License-Identifier: Apache-2.0
#include "session/display_layout.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace kelomar {
namespace {

// Integral values go out as integers, as clients' JSON decoders expect
// "1512" rather than "1512.0".
nlohmann::ordered_json number(double value) {
    // Doubles can hold every integer below 2^53, about 9.007e15, so under this bound the cast is
    // exact and fits the integer type. 1512.0 becomes 1512, while 0.5 and 1e16 stay doubles.
    if (value == std::trunc(value) && std::fabs(value) < 9.0e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

}  // namespace

std::string DisplayLayout::toJson() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RemoteDisplay& display : displays) {
        // An unknown pixel size counts as 0 here and passes. One infinite or NaN value in any
        // display empties the whole report, before the cast in number() could meet it.
        for (double value : {display.x, display.y, display.width, display.height,
                             display.pixelWidth.value_or(0), display.pixelHeight.value_or(0)}) {
            if (!std::isfinite(value)) {
                return {};
            }
        }
        nlohmann::ordered_json object = {{"x", number(display.x)},
                                         {"y", number(display.y)},
                                         {"width", number(display.width)},
                                         {"height", number(display.height)},
                                         {"main", display.main}};
        // Both or neither: a pixel width without its height is left out.
        if (display.pixelWidth && display.pixelHeight) {
            object["pixelWidth"] = number(*display.pixelWidth);
            object["pixelHeight"] = number(*display.pixelHeight);
        }
        list.push_back(std::move(object));
    }
    return nlohmann::ordered_json{{"displays", std::move(list)}}.dump();
}

}  // namespace kelomar
