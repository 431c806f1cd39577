// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>

#include "agent/agent_identity.h"

namespace kelomar::test {

// Whether `a` and `b` are the same identity: key, pre-shared key and host secret.
inline bool sameIdentity(const AgentIdentity& a, const AgentIdentity& b) {
    return std::ranges::equal(a.staticKey.raw(), b.staticKey.raw()) && a.psk == b.psk &&
           a.hostSecret == b.hostSecret;
}

}  // namespace kelomar::test
