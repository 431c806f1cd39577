// SPDX-License-Identifier: Apache-2.0
// What a client sends on the agent's control socket, and the answers made
// from it.
#include <string_view>
#include <variant>

#include "agent/control_protocol.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace protocol = kelomar::control_protocol;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto request = protocol::readRequest(line);
    if (const auto* valid = std::get_if<protocol::Request>(&request)) {
        protocol::answerLine(valid->fields);
    } else {
        protocol::errorLine(std::get<protocol::Error>(request));
    }
    if (const auto answer = protocol::readAnswer(line)) {
        protocol::errorMessageIn(*answer);
    }
    return 0;
}
