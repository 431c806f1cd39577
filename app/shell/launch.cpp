// SPDX-License-Identifier: Apache-2.0
#include "shell/launch.h"

#include <optional>

namespace kelomar {

// Works out from the launch facts whether the window opens, and reads the stored switches that
// supply some of them.
bool showsWindowAtLaunch(const LaunchFacts& facts) {
    if (facts.printPairing) {
        return false;
    }
    return !facts.trayAvailable || !facts.loginStart || !facts.hasPairedDevice;
}

bool booleanPreference(const Preferences& preferences, std::string_view key) {
    const std::optional<nlohmann::json> value = preferences.value(key);
    // The type is checked first because get<bool> throws on another type.
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace kelomar
