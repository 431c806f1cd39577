// SPDX-License-Identifier: Apache-2.0
#include "platform/display_watch.h"

#include <poll.h>

#include <algorithm>
#include <climits>

namespace kelomar {

bool wokenWithin(int wake, std::chrono::milliseconds delay) {
    pollfd fd{wake, POLLIN, 0};
    // The delay is capped because poll takes an int, and a negative one would wait forever.
    // Timeouts (0) and errors (-1) both count as not woken.
    return ::poll(&fd, 1, static_cast<int>(std::min<long long>(delay.count(), INT_MAX))) > 0;
}

}  // namespace kelomar
