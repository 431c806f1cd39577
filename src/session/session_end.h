// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace kelomar {

// Why a session ended, as the agent reports it for a listed device.
enum class SessionEnd {
    clientLeft,       // the device closed the session
    vncServerLeft,    // the local VNC server closed its connection, or failed
    connectionLost,   // the connection to the device failed
    messageRejected,  // a message from the device did not open: altered or foreign
    endedHere,        // this computer ended it (unpairing, shutting down)
    notProven,        // it ended before the device proved itself
};

// One localized phrase for the user, to follow a device's name.
std::string describe(SessionEnd end);

}  // namespace kelomar
