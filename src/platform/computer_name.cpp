#include "platform/computer_name.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <string_view>

namespace kelomar {
namespace {

// PRETTY_HOSTNAME from /etc/machine-info, an environment-style file whose
// value may be quoted.
std::string prettyHostName() {
    std::ifstream file("/etc/machine-info");
    std::string line;
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    while (std::getline(file, line)) {
        if (line.rfind(kKey, 0) != 0) {
            continue;
        }
        std::string value = line.substr(kKey.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

}  // namespace

std::string computerName() {
    if (std::string pretty = prettyHostName(); !pretty.empty()) {
        return pretty;
    }
    std::array<char, 256> host{};
    if (gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0') {
        return host.data();
    }
    return "Mac";
}

}  // namespace kelomar
