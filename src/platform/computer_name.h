// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelomar {

// The name users know this computer by: the pretty host name set in the
// desktop's settings (/etc/machine-info), else the host name, else the
// system's pretty name (/etc/os-release), else "Linux". Reads the system each
// call; any thread.
std::string computerName();

// The same choice from the given files and host name; `hostName` counts as
// none when empty, "localhost" or the kernel's "(none)".
std::string computerNameFrom(const std::filesystem::path& machineInfo, std::string_view hostName,
                             const std::filesystem::path& osRelease);

}  // namespace kelomar
