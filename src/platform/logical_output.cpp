// SPDX-License-Identifier: Apache-2.0
#include "platform/logical_output.h"

#include <algorithm>

namespace kelomar {
namespace {

// Filters the compositor's outputs into a list of pointers, picks the main one among those kept
// and converts each to a RemoteDisplay placed relative to it.
constexpr std::size_t kMaxDisplays = 16;

bool sameRectangle(const LogicalOutput& a, const LogicalOutput& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::vector<RemoteDisplay> displaysOf(const std::vector<LogicalOutput>& outputs) {
    std::vector<const LogicalOutput*> shown;
    for (const LogicalOutput& output : outputs) {
        // Counts kept outputs only, so skipped mirrors and empty outputs do not use up the limit.
        if (shown.size() == kMaxDisplays) {
            break;
        }
        if (output.width > 0 && output.height > 0 &&
            std::none_of(shown.begin(), shown.end(), [&](const LogicalOutput* earlier) {
                return sameRectangle(*earlier, output);
            })) {
            shown.push_back(&output);
        }
    }
    if (shown.empty()) {
        return {};
    }
    const auto atOrigin = std::find_if(
        shown.begin(), shown.end(), [](const LogicalOutput* o) { return o->x == 0 && o->y == 0; });
    // With no output at the origin the first one kept takes its place: outputs at (100,50) and
    // (2020,50) are reported at (0,0) and (1920,0).
    const LogicalOutput* main = atOrigin != shown.end() ? *atOrigin : shown.front();

    std::vector<RemoteDisplay> displays;
    for (const LogicalOutput* o : shown) {
        // Subtracting as doubles keeps far-apart 32-bit coordinates from overflowing.
        RemoteDisplay display{.x = double(o->x) - main->x,
                              .y = double(o->y) - main->y,
                              .width = double(o->width),
                              .height = double(o->height),
                              .main = o == main};
        // A pixel size is passed on only whole: with one side missing, both stay absent.
        if (o->pixelWidth && o->pixelHeight) {
            display.pixelWidth = *o->pixelWidth;
            display.pixelHeight = *o->pixelHeight;
        }
        displays.push_back(display);
    }
    return displays;
}

}  // namespace kelomar
