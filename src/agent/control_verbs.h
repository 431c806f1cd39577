// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace kelomar {

class Agent;
class DeviceControl;

// What a verb answers, and whether the connection stays open after it.
struct ControlReply {
    // The connection stays open after the answer while the client keeps it
    // open, and at most for `longest`; then the server writes
    // control_protocol::endedLine() and closes. `release` runs on the main
    // context exactly once after the connection ends, however it ends (the
    // server stopping too).
    struct Hold {
        std::chrono::milliseconds longest;
        std::function<void()> release;
    };

    // A plain answer: the connection ends after it.
    ControlReply(nlohmann::json answered) : answer(std::move(answered)) {}  // NOLINT: implicit
    ControlReply(nlohmann::json answered, Hold held)
        : answer(std::move(answered)), hold(std::move(held)) {}

    nlohmann::json answer;
    std::optional<Hold> hold;
};

// What the agent does for each verb of the control socket, by name: given
// the request (the whole object), it does the work and says what was done.
// An answer reports only what took effect (stored or not), never what was
// merely attempted. Run on the main context, like every Agent operation.
using ControlVerb = std::function<ControlReply(const nlohmann::json& request)>;
using ControlVerbs = std::map<std::string, ControlVerb, std::less<>>;

// The verbs of the user's running agent, whichever program runs it: the
// device verbs (see deviceControlVerbs), and
//   "unpair": revokes every pairing; {"stored": whether the new identity was
//             stored}. When it was not, the old identity and its pairings stay.
//             When it was but the list of paired devices could not be
//             emptied, "devicesProblem" says why (localized).
// The agent is held weakly: once it is gone every verb says nothing was done.
ControlVerbs agentControlVerbs(std::weak_ptr<Agent> agent);

// The device verbs (see device_protocol.h): "devices", "forget-device" and
// "pairing", which holds its connection open while the window is open for
// it (at most DeviceControl::pairingLongest). `control` is held weakly: once it is gone, "devices"
// and "forget-device" answer a problem and "pairing" {"open":false}.
ControlVerbs deviceControlVerbs(std::weak_ptr<DeviceControl> control);

}  // namespace kelomar
