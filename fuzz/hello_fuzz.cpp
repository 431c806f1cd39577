// SPDX-License-Identifier: Apache-2.0
// The client's hello, as the agent reads it after the handshake.
#include <cstdlib>

#include "fuzz_target.h"
#include "session/hello.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelomar;
    const std::optional<std::string> device = deviceNameFromHello(ByteView(data, size));
    // A kept name is already as short as it may be.
    if (device && firstCharacters(*device, kMaxDeviceNameLength) != *device) {
        std::abort();
    }
    return 0;
}
