// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace kelomar {

class Agent;

// What the agent does for each verb of the control socket, by name: given
// the request (the whole object), it does the work and says what was done.
// An answer reports only what took effect (stored or not), never what was
// merely attempted. Run on the main context, like every Agent operation.
using ControlVerb = std::function<nlohmann::json(const nlohmann::json& request)>;
using ControlVerbs = std::map<std::string, ControlVerb, std::less<>>;

// The verbs of the user's running agent, whichever program runs it:
//   "unpair": revokes every pairing; {"stored": whether the new identity was
//             stored}. When it was not, the old identity and its pairings stay.
// The agent is held weakly: once it is gone every verb says nothing was done.
ControlVerbs agentControlVerbs(std::weak_ptr<Agent> agent);

}  // namespace kelomar
