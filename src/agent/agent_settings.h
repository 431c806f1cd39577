// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/preferences.h"

namespace kelomar {

// How the agent reads its preferences. A file that cannot be used (a syntax
// error, or a key holding a wrong value) gives nothing: each setting is then
// what it is without the file, except where guessing could do harm.

// "relayURL" when stored, else the product's own relay.
std::string relayURLSetting(const Preferences& preferences);
// "remoteAccessEnabled" when stored, else true; false while the file cannot
// be used, as it may have switched remote access off.
bool remoteAccessSetting(const Preferences& preferences);
// "vncPort" when stored, 5900 when it is not; absent while the file cannot
// be used: the port it means is unknown, and another would reach a screen
// the user did not choose.
std::optional<std::uint16_t> vncPortSetting(const Preferences& preferences);

// "onlyPairedDevices" when stored, else true; true while the file cannot be
// used, as it may have asked for it.
bool onlyPairedDevicesSetting(const Preferences& preferences);

// What the relay row says while the preferences file cannot be used: which
// file, where in it or which key, and that remote access stays off until it
// is mended.
std::string preferencesProblemText(const PreferencesProblem& problem);

}  // namespace kelomar
