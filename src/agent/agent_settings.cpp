// SPDX-License-Identifier: Apache-2.0
#include "agent/agent_settings.h"

#include "agent/default_relay.h"
#include "common/localization.h"

namespace kelomar {

std::string relayURLSetting(const Preferences& preferences) {
    const std::optional<nlohmann::json> url = preferences.value(Preferences::kRelayURL);
    return url ? url->get<std::string>() : std::string(kDefaultRelayURL);
}

bool remoteAccessSetting(const Preferences& preferences) {
    if (preferences.problem()) {
        return false;
    }
    const std::optional<nlohmann::json> enabled =
        preferences.value(Preferences::kRemoteAccessEnabled);
    return !enabled || enabled->get<bool>();
}

std::optional<std::uint16_t> vncPortSetting(const Preferences& preferences) {
    constexpr std::uint16_t kDefaultVNCPort = 5900;
    if (preferences.problem()) {
        return std::nullopt;
    }
    const std::optional<nlohmann::json> port = preferences.value(Preferences::kVNCPort);
    return port ? port->get<std::uint16_t>() : kDefaultVNCPort;
}

std::string preferencesProblemText(const PreferencesProblem& problem) {
    const std::string consequence =
        localized(". El acceso remoto queda desactivado hasta que se corrija.");
    if (problem.key) {
        return localized("No se puede usar ") + problem.file.string() + ": \"" + *problem.key +
               "\" " + problem.reason + consequence;
    }
    std::string where = problem.file.string();
    if (problem.line && problem.column) {
        where += localized(", línea ") + std::to_string(*problem.line) + localized(", columna ") +
                 std::to_string(*problem.column);
    }
    return localized("No se puede leer ") + where + " (" + problem.reason + ")" + consequence;
}

}  // namespace kelomar
