// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/display_source.h"
#include "platform/display_watch.h"
#include "platform/remote_display.h"

namespace kelomar {

// The displays of a Wayland compositor, from its outputs (see WaylandOutputs
// and `displaysOf` for the rules), kept current by a DisplayWatch.
//
// Each connection reads the outputs and follows their changes. A first
// reading that takes longer than `queryLimit`, or a connection that breaks,
// drops the layout and the connection, to be tried again as DisplayWatch
// does. A compositor without xdg-output gives no layout, and is not tried
// again.
//
// Threading: `layout` and `displays` from any thread. Lifetime: destruction
// stops and joins the thread at once, whatever the compositor is doing.
class WaylandDisplays : public DisplaySource {
  public:
    using Timing = DisplayWatchTiming;

    // Watches the compositor listening on `socket` (not read from
    // $WAYLAND_DISPLAY here).
    WaylandDisplays(std::filesystem::path socket, Timing timing);

    // The layout as last read; absent while no compositor gives one.
    std::optional<std::vector<RemoteDisplay>> layout() { return watch_.layout(); }

    // The layout, or none.
    std::vector<RemoteDisplay> displays() override {
        return layout().value_or(std::vector<RemoteDisplay>{});
    }

  private:
    DisplayWatch watch_;
};

}  // namespace kelomar
