// SPDX-License-Identifier: Apache-2.0
#include "device_commands.h"

#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/control_client.h"
#include "agent/device_protocol.h"
#include "agent/paired_devices.h"
#include "agent/user_identity_home.h"
#include "common/localization.h"
#include "platform/control_socket.h"
#include "platform/instance_lock.h"
#include "platform/preferences.h"

namespace kelomar {
namespace {

namespace protocol = control_protocol;

using Asked = std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable>;

// Both verbs go through here. The variant holds exactly one outcome, and callers rule out
// NoAgentRunning and AgentUnreachable before std::get<AgentAnswer>, which would otherwise throw.
Asked ask(const nlohmann::json& request) {
    return ControlClient{}.askRequest(request, ControlSocket::defaultFolder(),
                                      InstanceLock::defaultFolder());
}

// The list as the agent keeps it, read here: with no agent running, under
// its lock.
PairedDevices listHere() {
    UserIdentityHome stores;
    const Preferences preferences(Preferences::defaultFile());
    // Only a JSON true counts: any other stored value, even the string "true", compares unequal
    // and passes false.
    return PairedDevices(PairedDevicesFile(stores.home().fileFolder()),
                         preferences.value(Preferences::kHasPairedDevice) == nlohmann::json(true));
}

// Only marked for translation here; localized() translates it when it is printed, after main has
// installed the localization.
const char* const kNotUnderstood =
    localizable("El agente en marcha respondió algo que no se entiende.");

int printDevices(const std::vector<PairedDevice>& devices) {
    // An empty list is a success: the sentence is printed, the loop runs zero times and the exit
    // code is 0.
    if (devices.empty()) {
        std::cout << localized("No hay dispositivos emparejados.") << '\n';
    }
    for (const PairedDevice& device : devices) {
        std::cout << deviceLine(device) << '\n';
    }
    return 0;
}

int printForgotten(const std::variant<PairedDevice, ForgetError>& outcome, bool byAgent) {
    if (const PairedDevice* device = std::get_if<PairedDevice>(&outcome)) {
        std::cout << localized("Se olvidó el dispositivo: ") << deviceLine(*device) << '\n';
        if (byAgent) {
            std::cout << localized("El agente en marcha termina sus sesiones abiertas.") << '\n';
        }
        return 0;
    }
    // Cannot throw: the variant has two alternatives and the device was ruled out above.
    const ForgetError& error = std::get<ForgetError>(outcome);
    std::cerr << error.description() << '\n';
    // When a name is shared, say by two devices, both lines follow the description so that the
    // user can pick an id. With no matches nothing is added.
    for (const PairedDevice& match : error.matches) {
        std::cerr << deviceLine(match) << '\n';
    }
    return 1;
}

}  // namespace

int listDevices() {
    // Stays in scope until the function returns, because the local branch must work on the list
    // while the agent's lock is held.
    Asked asked = ask({{"verb", protocol::kDevicesVerb}});
    if (std::holds_alternative<NoAgentRunning>(asked)) {
        PairedDevices list = listHere();
        // Shown now: devices from before the list are no longer learned.
        const std::optional<PairedDevicesProblem> problem = list.endLearning();
        // Checked after endLearning() and before its result: an unusable list ends here with 1 and
        // prints no devices.
        if (list.problem()) {
            std::cerr << list.problem()->description() << '\n';
            return 1;
        }
        // Failing to end the learning is only reported: the list is still printed and the exit
        // code stays 0.
        if (problem) {
            std::cerr << problem->description() << '\n';
        }
        return printDevices(list.devices());
    }
    if (const AgentUnreachable* unreachable = std::get_if<AgentUnreachable>(&asked)) {
        std::cerr << unreachable->description() << '\n';
        return 1;
    }
    const std::optional<protocol::ListedDevices> listed =
        protocol::readDevicesAnswer(std::get<AgentAnswer>(asked).answer);
    if (!listed) {
        std::cerr << localized(kNotUnderstood) << '\n';
        return 1;
    }
    // Three results are told apart: nullopt was not understood, a string is the agent's own
    // account of a problem, and a vector is the list, possibly empty.
    if (const std::string* problem = std::get_if<std::string>(&*listed)) {
        std::cerr << *problem << '\n';
        return 1;
    }
    return printDevices(std::get<std::vector<PairedDevice>>(*listed));
}

int forgetDevice(std::string_view idOrName) {
    Asked asked = ask(protocol::forgetDeviceRequest(idOrName));
    if (std::holds_alternative<NoAgentRunning>(asked)) {
        // The temporary list lives until the whole expression ends, so it outlasts the printing.
        // False leaves out the line about open sessions, as no agent has any.
        return printForgotten(listHere().forget(idOrName), false);
    }
    if (const AgentUnreachable* unreachable = std::get_if<AgentUnreachable>(&asked)) {
        std::cerr << unreachable->description() << '\n';
        return 1;
    }
    const std::optional<std::variant<PairedDevice, ForgetError>> outcome =
        protocol::readForgetDeviceAnswer(std::get<AgentAnswer>(asked).answer, idOrName);
    if (!outcome) {
        std::cerr << localized(kNotUnderstood) << '\n';
        return 1;
    }
    return printForgotten(*outcome, true);
}

}  // namespace kelomar
