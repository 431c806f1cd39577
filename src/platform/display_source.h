// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <vector>

#include "platform/remote_display.h"

namespace kelomar {

// Where sessions learn this computer's displays, which every server hello
// reports. The agent owns one and shares it with each session; tests hand in
// a fixed one.
//
// Threading: `displays` is called on the agent's work queue, once per
// handshake; it must answer at once (never wait on another process) and
// never throw.
class DisplaySource {
  public:
    virtual ~DisplaySource() = default;

    // The displays as they are now; empty when none can be read.
    virtual std::vector<RemoteDisplay> displays() = 0;
};

// The desktop's own displays: the outputs of the Wayland compositor
// $WAYLAND_DISPLAY names, or else the XRandR monitors of the display $DISPLAY
// names (both read when this is called), kept current on threads of their own.
std::shared_ptr<DisplaySource> makeDesktopDisplaySource();

}  // namespace kelomar
