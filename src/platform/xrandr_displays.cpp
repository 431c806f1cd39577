// SPDX-License-Identifier: Apache-2.0
#include "platform/xrandr_displays.h"

#include <pthread.h>
#include <signal.h>

#include <optional>
#include <utility>
#include <variant>

#include "platform/x_connection.h"
#include "platform/xrandr_screen.h"

namespace kelomar {
namespace {

// XCB writes with plain writev(): a server gone mid-write raises SIGPIPE,
// which by default ends the process. Blocked on the watch's thread (and so on
// the threads it starts), the write fails with EPIPE instead and the
// connection is given up; the process's own handling of the signal stays
// untouched.
void blockBrokenPipeSignal() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Follows one connection to the server until it fails; the failure says why
// it ended.
XFailure follow(const std::string& displayName, std::chrono::milliseconds queryLimit, int wake,
                const DisplayWatch::Publish& publish) {
    auto opened = XRandrScreen::open(displayName, wake, queryLimit);
    if (const XFailure* failure = std::get_if<XFailure>(&opened)) {
        return *failure;
    }
    XRandrScreen& screen = std::get<XRandrScreen>(opened);
    for (;;) {
        auto layout = screen.layout(queryLimit);
        if (const XFailure* failure = std::get_if<XFailure>(&layout)) {
            return *failure;
        }
        publish(std::move(std::get<0>(layout)));
        if (std::optional<XFailure> failure = screen.waitForChange()) {
            return *failure;
        }
    }
}

}  // namespace

XRandrDisplays::XRandrDisplays(std::string displayName, Timing timing)
    : watch_(timing, [displayName = std::move(displayName), queryLimit = timing.queryLimit](
                         int wake, const DisplayWatch::Publish& publish) {
          blockBrokenPipeSignal();
          const XFailure failure = follow(displayName, queryLimit, wake, publish);
          const bool hopeless = failure == XFailure::stopped || failure == XFailure::noDisplay;
          return hopeless ? DisplayWatch::End::stop : DisplayWatch::End::reconnect;
      }) {}

}  // namespace kelomar
