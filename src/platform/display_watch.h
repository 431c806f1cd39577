// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/remote_display.h"

namespace kelomar {

// How a thread that keeps a display layout current waits on its display
// server: `queryLimit` for a reading, and a pause before connecting again that
// starts at `retryStart` and doubles up to `retryCeiling`.
struct DisplayWatchTiming {
    std::chrono::milliseconds queryLimit = std::chrono::seconds(2);
    std::chrono::milliseconds retryStart = std::chrono::milliseconds(500);
    std::chrono::milliseconds retryCeiling = std::chrono::seconds(15);
};

// The thread that keeps one display server's layout current, so that asking
// for it never waits on the server. It runs `follow` for one connection at a
// time: `follow` connects, publishes each layout it reads and returns when
// the connection ends. The layout is then dropped, and unless `follow` says
// the server is not worth trying again, the thread connects anew after a
// pause that starts at `retryStart` and doubles up to `retryCeiling`, back to
// the start once a connection has published a layout.
//
// Threading: `layout` from any thread; `follow` runs on the watch's thread
// only. Lifetime: destruction makes `wake` readable and joins the thread, so
// `follow` must return soon after that, whatever its server is doing.
class DisplayWatch {
  public:
    // Whether the server may answer another connection.
    enum class End { reconnect, stop };
    using Publish = std::function<void(std::vector<RemoteDisplay> layout)>;
    // `wake` becomes readable once the watch is being destroyed: wait on it
    // beside the server.
    using Follow = std::function<End(int wake, const Publish& publish)>;

    DisplayWatch(DisplayWatchTiming timing, Follow follow);
    ~DisplayWatch();
    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    // The layout as last published; absent while the server gives none.
    std::optional<std::vector<RemoteDisplay>> layout();

  private:
    void run();
    void store(std::optional<std::vector<RemoteDisplay>> layout);

    const DisplayWatchTiming timing_;
    const Follow follow_;
    const FileDescriptor wake_;
    std::mutex mutex_;
    std::optional<std::vector<RemoteDisplay>> layout_;
    std::thread thread_;
};

}  // namespace kelomar
