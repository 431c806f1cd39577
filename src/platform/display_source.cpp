// SPDX-License-Identifier: Apache-2.0
#include "platform/display_source.h"

#include <cstdlib>
#include <filesystem>

#include "platform/desktop_displays.h"

namespace kelomar {
namespace {

// Unset and empty variables read alike, and a null pointer never reaches std::string, which can't
// be built from one.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::shared_ptr<DisplaySource> makeDesktopDisplaySource() {
    std::unique_ptr<WaylandDisplays> wayland;
    // As libwayland reads them: an absolute path, or a name in the runtime folder.
    const std::filesystem::path waylandName = environment("WAYLAND_DISPLAY");
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    // A bare name needs the runtime folder: `wayland-0` with `/run/user/1000` gives
    // `/run/user/1000/wayland-0`. Without that folder no Wayland watcher is made.
    if (!waylandName.empty() && (waylandName.is_absolute() || !runtime.empty())) {
        wayland = std::make_unique<WaylandDisplays>(
            waylandName.is_absolute() ? waylandName : std::filesystem::path(runtime) / waylandName,
            WaylandDisplays::Timing{});
    }
    std::unique_ptr<XRandrDisplays> x;
    // Made even when there is a Wayland watcher, as the fallback while that one has no layout.
    // With neither, the source is still valid and reports no displays.
    if (const std::string display = environment("DISPLAY"); !display.empty()) {
        x = std::make_unique<XRandrDisplays>(display, XRandrDisplays::Timing{});
    }
    return std::make_shared<DesktopDisplays>(std::move(wayland), std::move(x));
}

}  // namespace kelomar
