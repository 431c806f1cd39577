// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace kelomar {

// `kelomar-dovevevd --pairing`: prints the pairing of the identity the agent
// uses and, while an agent runs, holds its pairing window open through the
// control socket until Enter, Ctrl-C (or SIGTERM, SIGHUP), the end of
// standard input, or the window's longest time. With no agent running, a
// first identity is created here under the agent's lock (so an agent
// starting meanwhile cannot create another one), and it says that no window
// was opened. `browserQr`: the browser link's QR code in place of the
// pairing link's (see PairingPrint). Returns the exit code.
int runPairingCommand(bool browserQr);

}  // namespace kelomar
