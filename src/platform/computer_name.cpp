// SPDX-License-Identifier: Apache-2.0
#include "platform/computer_name.h"

#include <unistd.h>

#include <array>
#include <fstream>

namespace kelomar {
namespace {

// The value of `key` in an environment-style file such as /etc/machine-info
// or /etc/os-release, where a value may be quoted.
std::string valueIn(const std::filesystem::path& file, std::string_view key) {
    // A file that can't be opened fails the first getline, so it gives the same empty result as
    // one without the key.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The '=' has to follow the key directly, so `PRETTY_NAME_X=a` is no match for
        // PRETTY_NAME. The size test comes first because it keeps `line[key.size()]` in range.
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
            line[key.size()] != '=') {
            continue;
        }
        std::string value = line.substr(key.size() + 1);
        // A lone quote is both front and back, hence the minimum of two characters. `"My PC"` has
        // 7 and keeps the 5 from index 1; escapes inside stay as written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

}  // namespace

std::string computerNameFrom(const std::filesystem::path& machineInfo, std::string_view hostName,
                             const std::filesystem::path& osRelease) {
    if (std::string pretty = valueIn(machineInfo, "PRETTY_HOSTNAME"); !pretty.empty()) {
        return pretty;
    }
    if (!hostName.empty() && hostName != "localhost" && hostName != "(none)") {
        return std::string(hostName);
    }
    if (std::string system = valueIn(osRelease, "PRETTY_NAME"); !system.empty()) {
        return system;
    }
    return "Linux";
}

std::string computerName() {
    // gethostname may leave a cut name unterminated; the zeroed last byte, which it is never
    // offered, ends the string.
    std::array<char, 256> host{};
    if (gethostname(host.data(), host.size() - 1) != 0) {
        host[0] = '\0';
    }
    return computerNameFrom("/etc/machine-info", host.data(), "/etc/os-release");
}

}  // namespace kelomar
