// SPDX-License-Identifier: Apache-2.0
#include "session/display_layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kelomar {

namespace {

// Pins the exact JSON text that DisplayLayout::toJson writes, using rows that pair a list of
// displays with the expected string. Whole strings are compared, so key order, spacing and number
// format count too. In the rows with a NaN or an infinity the entire result is an empty string,
// even when the other display is sound.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Displays are filled by position: x, y, width, height, main, pixelWidth, pixelHeight. The last
// two are optional, and their keys are left out when unset.
struct JsonCase {
    const char* name;
    std::vector<RemoteDisplay> displays;
    std::string json;
};

TEST(DisplayLayoutTest, WritesCompactJson) {
    const JsonCase cases[] = {
        {"two displays, one above the main one's top",
         {{0, 0, 1512, 982, true, 3024, 1964}, {1512, -200, 2560, 1440, false, 2560, 1440}},
         R"({"displays":[{"x":0,"y":0,"width":1512,"height":982,"main":true,"pixelWidth":3024,)"
         R"("pixelHeight":1964},{"x":1512,"y":-200,"width":2560,"height":1440,"main":false,)"
         R"("pixelWidth":2560,"pixelHeight":1440}]})"},
        {"pixel size unknown",
         {{0, 0, 1280, 800, true, std::nullopt, std::nullopt}},
         R"({"displays":[{"x":0,"y":0,"width":1280,"height":800,"main":true}]})"},
        {"fractions kept",
         {{-0.5, 0, 1512.5, 982, true, 3025, 1964}},
         R"({"displays":[{"x":-0.5,"y":0,"width":1512.5,"height":982,"main":true,)"
         R"("pixelWidth":3025,"pixelHeight":1964}]})"},
        {"no displays", {}, R"({"displays":[]})"},
        {"not a number", {{kNaN, 0, 1280, 800, true, 1280, 800}}, ""},
        {"infinite pixel width", {{0, 0, 1280, 800, true, kInfinity, 800}}, ""},
        {"infinite height, second display",
         {{0, 0, 1280, 800, true, 1280, 800}, {1280, 0, 1280, -kInfinity, false, 1280, 800}},
         ""},
    };
    for (const JsonCase& c : cases) {
        // Names the row in a failure, since the rows all fail at the same line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayLayout{c.displays}.toJson(), c.json);
    }
}

}  // namespace
}  // namespace kelomar
