#include "agent/agent_settings.h"

#include "agent/default_relay.h"
#include "common/localization.h"

namespace kelomar {

std::string relayURLSetting(const Preferences& preferences) {
    const std::optional<nlohmann::json> url = preferences.value(Preferences::kRelayURL);
    return url && url->is_string() ? url->get<std::string>() : std::string(kDefaultRelayURL);
}

bool remoteAccessSetting(const Preferences& preferences) {
    if (preferences.problem()) {
        return false;
    }
    const std::optional<nlohmann::json> enabled =
        preferences.value(Preferences::kRemoteAccessEnabled);
    return !(enabled && enabled->is_boolean()) || enabled->get<bool>();
}

std::uint16_t vncPortSetting(const Preferences& preferences) {
    constexpr std::uint16_t kDefaultVNCPort = 5900;
    const std::optional<nlohmann::json> port = preferences.value(Preferences::kVNCPort);
    if (port && port->is_number_integer()) {
        const auto value = port->get<std::int64_t>();
        if (value >= 1 && value <= 65535) {
            return static_cast<std::uint16_t>(value);
        }
    }
    return kDefaultVNCPort;
}

std::string preferencesProblemText(const PreferencesProblem& problem) {
    std::string where = problem.file.string();
    if (problem.line && problem.column) {
        where += localized(", línea ") + std::to_string(*problem.line) + localized(", columna ") +
                 std::to_string(*problem.column);
    }
    return localized("No se puede leer ") + where + " (" + problem.reason + ")" +
           localized(". El acceso remoto queda desactivado hasta que se corrija.");
}

}  // namespace kelomar
