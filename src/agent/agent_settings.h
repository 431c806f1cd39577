#pragma once

#include <cstdint>
#include <string>

#include "platform/preferences.h"

namespace kelomar {

// How the agent reads its preferences; unusable values fall back to the
// product's defaults.

// "relayURL" when it is a text, else the product's own relay.
std::string relayURLSetting(const Preferences& preferences);
// "remoteAccessEnabled" when it is a Boolean, else true; false while the
// file cannot be used, as it may have switched remote access off.
bool remoteAccessSetting(const Preferences& preferences);
// "vncPort" when it is an integer from 1 to 65535, else 5900.
std::uint16_t vncPortSetting(const Preferences& preferences);

// What the relay row says while the preferences file cannot be used: which
// file, where in it, and that remote access stays off until it is mended.
std::string preferencesProblemText(const PreferencesProblem& problem);

}  // namespace kelomar
