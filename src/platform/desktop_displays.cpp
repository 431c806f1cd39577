// SPDX-License-Identifier: Apache-2.0
#include "platform/desktop_displays.h"

namespace kelomar {

std::vector<RemoteDisplay> DesktopDisplays::displays() {
    if (wayland_) {
        // A layout that is present but empty still counts; X is asked only when the compositor
        // gives none.
        if (auto layout = wayland_->layout()) {
            return std::move(*layout);
        }
    }
    return x_ ? x_->displays() : std::vector<RemoteDisplay>{};
}

}  // namespace kelomar
