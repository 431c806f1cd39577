// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>

namespace kelomar {

// How a thread that keeps a display layout current waits on its display
// server: `queryLimit` for a reading, and a pause before connecting again that
// starts at `retryStart` and doubles up to `retryCeiling`.
struct DisplayWatchTiming {
    std::chrono::milliseconds queryLimit = std::chrono::seconds(2);
    std::chrono::milliseconds retryStart = std::chrono::milliseconds(500);
    std::chrono::milliseconds retryCeiling = std::chrono::seconds(15);
};

// Whether the wake-up descriptor `wake` became readable within `delay`.
bool wokenWithin(int wake, std::chrono::milliseconds delay);

}  // namespace kelomar
