// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "platform/preferences.h"

namespace kelomar {

// What decides whether the status window opens by itself at launch.
struct LaunchFacts {
    // Started by the autostart entry with the login session.
    bool loginStart = false;
    // A client has completed a session at some time ("hasPairedDevice").
    bool hasPairedDevice = false;
    // The window never opens by itself ("printPairing").
    bool printPairing = false;
    // The desktop shows tray icons; without one the window is the only
    // way to reach the application.
    bool trayAvailable = true;
};

// Whether the window opens at launch: never with "printPairing"; otherwise
// always, except at a login start once a device has paired, when the tray
// icon is enough.
bool showsWindowAtLaunch(const LaunchFacts& facts);

// A Boolean preference: true only when stored as the JSON value true; absent,
// any other type or an unreadable file read as false.
bool booleanPreference(const Preferences& preferences, std::string_view key);

}  // namespace kelomar
