// SPDX-License-Identifier: Apache-2.0
// What the relay sends on the agent's control connection.
#include "agent/relay_control_message.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kelomar::requestedRelaySession(kelomar::ByteView(data, size));
    return 0;
}
