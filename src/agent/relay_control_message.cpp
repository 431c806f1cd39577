// SPDX-License-Identifier: Apache-2.0
#include "agent/relay_control_message.h"

#include <nlohmann/json.hpp>

namespace kelomar {

// Parses with exceptions off, so malformed JSON becomes a discarded value that fails the object
// test. The string check covers every key: {"type":"dovevev","session":"a","n":1} is refused
// because of n.
std::optional<std::string> requestedRelaySession(ByteView message) {
    const auto json = nlohmann::json::parse(message.begin(), message.end(), nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            return std::nullopt;
        }
    }
    const auto type = json.find("type");
    const auto session = json.find("session");
    if (type == json.end() || *type != "dovevev" || session == json.end()) {
        return std::nullopt;
    }
    return session->get<std::string>();
}

}  // namespace kelomar
