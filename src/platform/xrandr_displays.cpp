// SPDX-License-Identifier: Apache-2.0
#include "platform/xrandr_displays.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "platform/display_watch.h"
#include "platform/x_connection.h"
#include "platform/xrandr_screen.h"

namespace kelomar {
namespace {

// XCB writes with plain writev(): a server gone mid-write raises SIGPIPE,
// which by default ends the process. Blocked on this thread (and so on the
// threads it starts), the write fails with EPIPE instead and the connection
// is given up; the process's own handling of the signal stays untouched.
void blockBrokenPipeSignal() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

XRandrDisplays::XRandrDisplays(std::string displayName, Timing timing)
    : displayName_(std::move(displayName)), timing_(timing), wake_(::eventfd(0, EFD_CLOEXEC)) {
    // Without a way to stop it, the thread could not be joined: no layout then.
    if (wake_.valid()) {
        thread_ = std::thread([this] { run(); });
    }
}

XRandrDisplays::~XRandrDisplays() {
    if (thread_.joinable()) {
        ::eventfd_write(wake_.get(), 1);
        thread_.join();
    }
}

std::vector<RemoteDisplay> XRandrDisplays::displays() {
    std::lock_guard lock(mutex_);
    return layout_;
}

void XRandrDisplays::publish(std::vector<RemoteDisplay> layout) {
    std::lock_guard lock(mutex_);
    layout_ = std::move(layout);
}

void XRandrDisplays::run() {
    blockBrokenPipeSignal();
    std::chrono::milliseconds retryDelay = timing_.retryStart;
    for (;;) {
        const XFailure failure = follow(retryDelay);
        publish({});
        if (failure == XFailure::stopped || failure == XFailure::noDisplay) {
            return;
        }
        if (wokenWithin(wake_.get(), retryDelay)) {
            return;
        }
        retryDelay = std::min(retryDelay * 2, timing_.retryCeiling);
    }
}

XFailure XRandrDisplays::follow(std::chrono::milliseconds& retryDelay) {
    auto opened = XRandrScreen::open(displayName_, wake_.get(), timing_.queryLimit);
    if (const XFailure* failure = std::get_if<XFailure>(&opened)) {
        return *failure;
    }
    XRandrScreen& screen = std::get<XRandrScreen>(opened);
    for (;;) {
        auto layout = screen.layout(timing_.queryLimit);
        if (const XFailure* failure = std::get_if<XFailure>(&layout)) {
            return *failure;
        }
        publish(std::move(std::get<0>(layout)));
        retryDelay = timing_.retryStart;
        if (std::optional<XFailure> failure = screen.waitForChange()) {
            return *failure;
        }
    }
}

}  // namespace kelomar
