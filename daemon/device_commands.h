// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace kelomar {

// The command-line verbs on the paired devices. Each asks the running agent
// through its control socket; with no agent running it works on the list
// file itself, under the agent's lock, so that no agent starts meanwhile.
// Each prints only what was stored, and returns the exit code.

// `--devices`: one line per device (see deviceLine). The owner sees the
// list, so devices from before it are no longer learned.
int listDevices();

// `--forget-device ID|NAME`: forgets one device; a name that several share
// asks for the id. The running agent also ends that device's sessions.
int forgetDevice(std::string_view idOrName);

}  // namespace kelomar
