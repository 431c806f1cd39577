// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/display_source.h"
#include "platform/display_watch.h"
#include "platform/file_descriptor.h"
#include "platform/remote_display.h"

namespace kelomar {

enum class WaylandFailure;

// The displays of a Wayland compositor, from its outputs (see WaylandOutputs
// and `displaysOf` for the rules), kept current by a thread of its own so that
// asking for them never waits on the compositor.
//
// The thread connects, reads the outputs and follows their changes. A first
// reading that takes longer than `queryLimit`, or a connection that breaks,
// drops the layout and the connection; the thread then connects again after
// a pause that starts at `retryStart` and doubles up to `retryCeiling`, back
// to the start once a layout has been read. A compositor without xdg-output
// gives no layout either.
//
// Threading: `layout` and `displays` from any thread. Lifetime: destruction
// stops and joins the thread at once, whatever the compositor is doing.
class WaylandDisplays : public DisplaySource {
  public:
    using Timing = DisplayWatchTiming;

    // Watches the compositor listening on `socket` (not read from
    // $WAYLAND_DISPLAY here).
    WaylandDisplays(std::filesystem::path socket, Timing timing);
    ~WaylandDisplays() override;
    WaylandDisplays(const WaylandDisplays&) = delete;
    WaylandDisplays& operator=(const WaylandDisplays&) = delete;

    // The layout as last read; absent while no compositor gives one.
    std::optional<std::vector<RemoteDisplay>> layout();

    // The layout, or none.
    std::vector<RemoteDisplay> displays() override {
        return layout().value_or(std::vector<RemoteDisplay>{});
    }

  private:
    void run();
    // Follows one connection until it fails; the failure says why it ended.
    WaylandFailure follow(std::chrono::milliseconds& retryDelay);
    void publish(std::optional<std::vector<RemoteDisplay>> layout);

    const std::filesystem::path socket_;
    const Timing timing_;
    // Readable once the destructor asks the thread to stop.
    const FileDescriptor wake_;
    std::mutex mutex_;
    std::optional<std::vector<RemoteDisplay>> layout_;
    std::thread thread_;
};

}  // namespace kelomar
