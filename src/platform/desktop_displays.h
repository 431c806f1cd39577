// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <vector>

#include "platform/display_source.h"
#include "platform/wayland_displays.h"
#include "platform/xrandr_displays.h"

namespace kelomar {

// This computer's displays: the Wayland compositor's while one gives a
// layout (under XWayland, X only mirrors it), else the X display's, else
// none. Either watcher may be absent.
//
// Threading: `displays` from any thread; never waits on a display server.
class DesktopDisplays : public DisplaySource {
  public:
    DesktopDisplays(std::unique_ptr<WaylandDisplays> wayland, std::unique_ptr<XRandrDisplays> x)
        : wayland_(std::move(wayland)), x_(std::move(x)) {}

    std::vector<RemoteDisplay> displays() override;

  private:
    const std::unique_ptr<WaylandDisplays> wayland_;
    const std::unique_ptr<XRandrDisplays> x_;
};

}  // namespace kelomar
