#pragma once

#include <functional>

namespace kelomar {

// Where the two settings links of the menu lead. An empty function means the
// desktop has no such page, and the menu then offers no link.
struct SettingsLinks {
    // The desktop's screen-sharing settings, offered while the VNC server
    // does not answer.
    std::function<void()> openSharing;
    // Help to make this computer visible on the local network, offered while
    // the DNS-SD advertisement cannot be registered.
    std::function<void()> openLocalNetwork;

    // What this desktop offers: GNOME's Sharing panel when gnome-control-center
    // is installed; nothing for the local network, which has no settings page.
    static SettingsLinks forDesktop();
};

}  // namespace kelomar
