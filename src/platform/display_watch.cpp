// SPDX-License-Identifier: Apache-2.0
#include "platform/display_watch.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace kelomar {
namespace {

// Whether the wake-up descriptor `wake` became readable within `delay`.
bool wokenWithin(int wake, std::chrono::milliseconds delay) {
    pollfd fd{wake, POLLIN, 0};
    // The delay is capped because poll takes an int, and a negative one would wait forever.
    // Timeouts (0) and errors (-1) both count as not woken.
    return ::poll(&fd, 1, static_cast<int>(std::min<long long>(delay.count(), INT_MAX))) > 0;
}

}  // namespace

DisplayWatch::DisplayWatch(DisplayWatchTiming timing, Follow follow)
    : timing_(timing), follow_(std::move(follow)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    // Without a way to stop it, the thread could not be joined: no layout then.
    if (wake_.valid()) {
        thread_ = std::thread([this] { run(); });
    }
}

DisplayWatch::~DisplayWatch() {
    if (thread_.joinable()) {
        ::eventfd_write(wake_.get(), 1);
        thread_.join();
    }
}

std::optional<std::vector<RemoteDisplay>> DisplayWatch::layout() {
    std::lock_guard lock(mutex_);
    return layout_;
}

void DisplayWatch::store(std::optional<std::vector<RemoteDisplay>> layout) {
    std::lock_guard lock(mutex_);
    layout_ = std::move(layout);
}

void DisplayWatch::run() {
    std::chrono::milliseconds retryDelay = timing_.retryStart;
    for (;;) {
        bool published = false;
        const End end = follow_(wake_.get(), [&](std::vector<RemoteDisplay> layout) {
            published = true;
            store(std::move(layout));
        });
        store(std::nullopt);
        if (end == End::stop) {
            return;
        }
        if (published) {
            retryDelay = timing_.retryStart;
        }
        if (wokenWithin(wake_.get(), retryDelay)) {
            return;
        }
        retryDelay = std::min(retryDelay * 2, timing_.retryCeiling);
    }
}

}  // namespace kelomar
