// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display_source.h"
#include "platform/display_watch.h"
#include "platform/file_descriptor.h"
#include "platform/remote_display.h"

namespace kelomar {

enum class XFailure;

// The displays of a local X display, from its RandR monitors (see
// XRandrScreen for the rules), kept current by a thread of its own so that
// asking for them never waits on the X server.
//
// The thread connects, reads the layout and reads it again whenever the
// server tells of a change. A reading (or connection) that takes longer than
// `queryLimit`, or a connection that breaks, empties the layout and drops the
// connection; the thread then connects again after a pause that starts at
// `retryStart` and doubles up to `retryCeiling`, back to the start once a
// layout has been read. A name that is no local display, or a server without
// RandR 1.5, gives an empty layout too.
//
// A server that stops answering while nothing changes keeps the layout it
// last gave: a server that does nothing cannot move its monitors either.
//
// Threading: `displays` from any thread. Lifetime: destruction stops and
// joins the thread at once, whatever the server is doing.
class XRandrDisplays : public DisplaySource {
  public:
    using Timing = DisplayWatchTiming;

    // Watches `displayName` (":0", "unix:1.0"; not read from $DISPLAY here).
    XRandrDisplays(std::string displayName, Timing timing);
    ~XRandrDisplays() override;
    XRandrDisplays(const XRandrDisplays&) = delete;
    XRandrDisplays& operator=(const XRandrDisplays&) = delete;

    // The layout as last read; empty while there is none. Never waits on the
    // server.
    std::vector<RemoteDisplay> displays() override;

  private:
    void run();
    // Follows one connection until it fails; the failure says why it ended.
    XFailure follow(std::chrono::milliseconds& retryDelay);
    void publish(std::vector<RemoteDisplay> layout);

    const std::string displayName_;
    const Timing timing_;
    // Readable once the destructor asks the thread to stop.
    const FileDescriptor wake_;
    std::mutex mutex_;
    std::vector<RemoteDisplay> layout_;
    std::thread thread_;
};

}  // namespace kelomar
