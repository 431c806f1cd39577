// SPDX-License-Identifier: Apache-2.0
#include "agent/control_verbs.h"

#include <utility>

#include "agent/agent.h"
#include "agent/device_control.h"
#include "common/localization.h"

namespace kelomar {

namespace protocol = control_protocol;

ControlVerbs agentControlVerbs(std::weak_ptr<Agent> agent) {
    ControlVerbs verbs = deviceControlVerbs(agent);
    verbs.emplace("unpair", [agent](const nlohmann::json&) -> ControlReply {
        const std::shared_ptr<Agent> running = agent.lock();
        if (!running || !running->unpairAll()) {
            return nlohmann::json{{"stored", false}};
        }
        nlohmann::json answer{{"stored", true}};
        if (const std::optional<PairedDevicesProblem>& problem = running->pairedDevicesProblem()) {
            answer["devicesProblem"] = problem->description();
        }
        return answer;
    });
    return verbs;
}

ControlVerbs deviceControlVerbs(std::weak_ptr<DeviceControl> control) {
    const auto gone = [] {
        return nlohmann::json{{"problem", localized("El agente se está cerrando.")}};
    };
    return {
        {std::string(protocol::kDevicesVerb),
         [control, gone](const nlohmann::json&) -> ControlReply {
             const std::shared_ptr<DeviceControl> running = control.lock();
             return running ? protocol::devicesAnswer(running->devices()) : gone();
         }},
        {std::string(protocol::kForgetDeviceVerb),
         [control, gone](const nlohmann::json& request) -> ControlReply {
             const std::optional<std::string> target = protocol::forgetDeviceTarget(request);
             if (!target) {
                 return nlohmann::json{
                     {"problem", localized("Falta «device»: el id o el nombre del dispositivo.")}};
             }
             const std::shared_ptr<DeviceControl> running = control.lock();
             return running ? protocol::forgetDeviceAnswer(running->forgetDevice(*target)) : gone();
         }},
        {std::string(protocol::kPairingVerb),
         [control](const nlohmann::json&) -> ControlReply {
             const std::shared_ptr<DeviceControl> running = control.lock();
             if (!running) {
                 return nlohmann::json{{"open", false}};
             }
             const PairingWindow::Id id = running->openPairing();
             const std::chrono::milliseconds longest = running->pairingLongest();
             return {protocol::pairingAnswer(std::chrono::ceil<std::chrono::seconds>(longest)),
                     {longest, [control, id] {
                          if (const std::shared_ptr<DeviceControl> still = control.lock()) {
                              still->closePairing(id);
                          }
                      }}};
         }},
    };
}

}  // namespace kelomar
