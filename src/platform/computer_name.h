#pragma once

#include <string>

namespace kelomar {

// The name users know this computer by: the pretty host name set in the
// desktop's settings (/etc/machine-info), else the host name, else "Mac".
// Reads the system each call; any thread.
std::string computerName();

}  // namespace kelomar
