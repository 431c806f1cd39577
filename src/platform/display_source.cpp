#include "platform/display_source.h"

#include <cstdlib>

#include "platform/xrandr_displays.h"

namespace kelomar {

std::shared_ptr<DisplaySource> makeDesktopDisplaySource() {
    const char* display = std::getenv("DISPLAY");
    return std::make_shared<XRandrDisplays>(display != nullptr ? display : "",
                                            XRandrDisplays::Timing{});
}

}  // namespace kelomar
