// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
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

    // What the desktop named in `currentDesktop` (as $XDG_CURRENT_DESKTOP
    // names it: colon-separated, e.g. "ubuntu:GNOME") offers, with programs
    // looked up in $PATH: GNOME's Sharing panel, or KDE's desktop sharing
    // (krfb), where installed; nothing on other desktops. The local network has
    // no settings page on Linux.
    static SettingsLinks forDesktop(const QString& currentDesktop);
};

}  // namespace kelomar
