// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent/agent_identity.h"
#include "pairing/pairing_info.h"

namespace kelomar {

// How the pairing is printed.
struct PairingPrint {
    // Whether remote access is on: only then does the browser link lead
    // anywhere, and so only then is it printed.
    bool remoteAccess = false;
    // The browser link's QR code in place of the pairing link's: one code on
    // the screen, so that a phone scans the one that was meant.
    bool browserQr = false;
};

// Prints the pairing link and, when the relay has a viewer page and remote
// access is on, the browser link, each on a line of its own, then the
// warning that whoever holds them can connect. The QR code only on a
// terminal: anywhere else its block characters are noise.
void printPairing(const PairingInfo& pairing, const PairingPrint& how);

// The pairing of `identity` with the relay and remote access of the user's
// preferences, printed as above.
void printStoredPairing(const AgentIdentity& identity, bool browserQr = false);

}  // namespace kelomar
