// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>

#include "agent/pairing_window.h"
#include "session/session_timing.h"

namespace kelomar {

// Every delay and time-out of the agent, in one value so that tests can run
// the same code with shorter ones. The defaults are the product's.
struct Timing {
    using Duration = std::chrono::milliseconds;

    SessionTiming session;
    Duration probeInterval = std::chrono::seconds(30);
    Duration probeTimeout = std::chrono::seconds(3);
    Duration listenerRestartDelay = std::chrono::seconds(5);
    Duration permissionCheckDelay = std::chrono::seconds(4);
    Duration relayBackoffStart = std::chrono::seconds(2);
    Duration relayBackoffCeiling = std::chrono::seconds(60);
    Duration relayPingInterval = std::chrono::seconds(25);
    Duration relayPingTimeout = std::chrono::seconds(10);
    // One relay connection attempt, from the TCP connect to the upgrade.
    Duration relayConnectTimeout = std::chrono::seconds(15);
    // How soon a relay connection tries again while the network is down.
    Duration relayRetryInterval = std::chrono::seconds(3);
    // How soon the identity's store is asked again while it cannot answer
    // (besides whenever the keyring signals a change).
    Duration identityRetryInterval = std::chrono::seconds(5);
    // How long one opening of the pairing window lasts at most.
    Duration pairingWindowLongest = PairingWindow::kLongest;
};

}  // namespace kelomar
