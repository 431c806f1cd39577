// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "agent/agent_identity.h"
#include "pairing/pairing_info.h"

namespace kelomar {

// What a new client needs to pair with the host of `identity`: its id, public
// key and psk, this computer's name and the relay URL setting.
PairingInfo pairingInfoFor(const AgentIdentity& identity, std::string relayURL);

}  // namespace kelomar
