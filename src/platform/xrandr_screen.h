// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/remote_display.h"
#include "platform/x_connection.h"

namespace kelomar {

// The RandR monitors of one X screen, over a connection of its own: read as
// the display layout, and watched for changes.
//
// Every wait on the server ends with XFailure::stopped as soon as the wake-up
// descriptor becomes readable.
// Threading: one thread at a time. Lifetime: owned by value; the wake-up
// descriptor must outlive it.
class XRandrScreen {
  public:
    // Connects to `displayName`, checks that its server has monitors and asks
    // to be told when they may have changed; all of it within `limit`.
    static std::variant<XRandrScreen, XFailure> open(const std::string& displayName, int wake,
                                                     std::chrono::milliseconds limit);

    // The monitors as displays: at most 16, mirrors (a monitor showing the
    // same area as an earlier one) dropped, positions relative to the
    // primary monitor's top-left corner, or the first one's when none is
    // primary. Read within `limit`.
    std::variant<std::vector<RemoteDisplay>, XFailure> layout(std::chrono::milliseconds limit);

    // Waits, however long it takes, until the server tells of a change that
    // may have moved, added or removed a monitor.
    std::optional<XFailure> waitForChange() { return connection_.waitForEvents(); }

  private:
    explicit XRandrScreen(XConnection connection) : connection_(std::move(connection)) {}

    XConnection connection_;
};

}  // namespace kelomar
