// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <thread>
#include <vector>

#include "platform/display_source.h"
#include "platform/remote_display.h"

namespace kelomar::test {

// The layout `source` gives once it is `expected`, or the last one it gave
// when `limit` passes first. Asks again every 2 ms, on the calling thread.
inline std::vector<RemoteDisplay> layoutOnceItIs(
    DisplaySource& source, const std::vector<RemoteDisplay>& expected,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<RemoteDisplay> seen = source.displays();
    while (seen != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        seen = source.displays();
    }
    return seen;
}

}  // namespace kelomar::test
