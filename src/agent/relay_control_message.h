// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "common/bytes.h"

namespace kelomar {

// The session a relay control message asks the agent to accept: the
// "session" value of a JSON object whose values are all strings and whose
// "type" is exactly "dovevev". Absent for anything else, which the agent
// ignores.
std::optional<std::string> requestedRelaySession(ByteView message);

}  // namespace kelomar
