// SPDX-License-Identifier: Apache-2.0
#include "agent/control_verbs.h"

#include <utility>

#include "agent/agent.h"

namespace kelomar {

// Builds the table whose one handler locks the agent for the length of the call, so it cannot be
// destroyed during unpairAll.
ControlVerbs agentControlVerbs(std::weak_ptr<Agent> agent) {
    return {
        {"unpair",
         [agent](const nlohmann::json&) {
             const std::shared_ptr<Agent> running = agent.lock();
             return nlohmann::json{{"stored", running && running->unpairAll()}};
         }},
    };
}

}  // namespace kelomar
