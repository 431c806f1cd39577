// SPDX-License-Identifier: Apache-2.0
// The server hello, as kelomar-connect reads it from the computer.
#include <cstdlib>

#include "client/server_hello.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelomar;
    const std::optional<DisplayLayout> layout =
        client::displaysFromServerHello(ByteView(data, size));
    if (!layout) {
        return 0;
    }
    client::describeDisplays(*layout);
    // What the agent would write for this layout reads back as the same layout.
    const std::string json = layout->toJson();
    if (!json.empty() && client::displaysFromServerHello(toBytes(json)) != std::optional(*layout)) {
        std::abort();
    }
    return 0;
}
