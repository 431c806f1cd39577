// SPDX-License-Identifier: Apache-2.0
#include "agent/agent_settings.h"

#include "agent/default_relay.h"
#include "common/localization.h"

namespace kelomar {

// Turns stored preferences into the values the agent runs on, and words the problem for the user
// when the file cannot be used. The readers that go through values() tell an unusable file from a
// missing key: the first gives the cautious answer, the second the default. The relay address
// makes no such difference and falls back to the built-in relay. Each call reads anew, so two
// settings read in a row can reflect different contents.
std::string relayURLSetting(const Preferences& preferences) {
    const std::optional<nlohmann::json> url = preferences.value(Preferences::kRelayURL);
    return url ? url->get<std::string>() : std::string(kDefaultRelayURL);
}

// Both read the file once: a file that changes between two reads must not
// answer "usable", then "no value", and so read as the defaults.
bool remoteAccessSetting(const Preferences& preferences) {
    const std::variant<nlohmann::json, PreferencesProblem> values = preferences.values();
    const nlohmann::json* object = std::get_if<nlohmann::json>(&values);
    if (object == nullptr) {
        return false;
    }
    const auto enabled = object->find(Preferences::kRemoteAccessEnabled);
    return enabled == object->end() || enabled->get<bool>();
}

std::optional<std::uint16_t> vncPortSetting(const Preferences& preferences) {
    constexpr std::uint16_t kDefaultVNCPort = 5900;
    const std::variant<nlohmann::json, PreferencesProblem> values = preferences.values();
    const nlohmann::json* object = std::get_if<nlohmann::json>(&values);
    if (object == nullptr) {
        return std::nullopt;
    }
    const auto port = object->find(Preferences::kVNCPort);
    // The conversion has no range check: 71436 would silently become 5900, so values() must
    // already have turned such a number into a problem.
    return port == object->end() ? kDefaultVNCPort : port->get<std::uint16_t>();
}

bool onlyPairedDevicesSetting(const Preferences& preferences) {
    const std::variant<nlohmann::json, PreferencesProblem> values = preferences.values();
    const nlohmann::json* object = std::get_if<nlohmann::json>(&values);
    if (object == nullptr) {
        // The cautious answer is true here but false for remote access: both let fewer devices in.
        return true;
    }
    const auto only = object->find(Preferences::kOnlyPairedDevices);
    return only == object->end() || only->get<bool>();
}

std::string preferencesProblemText(const PreferencesProblem& problem) {
    const std::string consequence =
        localized(". El acceso remoto queda desactivado hasta que se corrija.");
    if (problem.key) {
        return localized("No se puede usar ") + problem.file.string() + ": \"" + *problem.key +
               "\" " + problem.reason + consequence;
    }
    std::string where = problem.file.string();
    // A position is added only when both halves are known, as in ", línea 3, columna 7".
    if (problem.line && problem.column) {
        where += localized(", línea ") + std::to_string(*problem.line) + localized(", columna ") +
                 std::to_string(*problem.column);
    }
    return localized("No se puede leer ") + where + " (" + problem.reason + ")" + consequence;
}

}  // namespace kelomar
