// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>

namespace kelomar {

// The agent's main context: the Agent's state, and that of every part of it
// but the session table (which lives on the work queue), is read and written
// only by tasks run here, one at a time. The daemon runs it on an Asio
// io_context, the tray application on the Qt event loop.
//
// Threading: `post` and `postAfter` may be called from any thread; tasks run
// on the main thread in the order they were posted (delayed tasks when due).
class MainQueue {
  public:
    using Task = std::function<void()>;

    virtual ~MainQueue() = default;

    virtual void post(Task task) = 0;
    virtual void postAfter(std::chrono::milliseconds delay, Task task) = 0;
};

}  // namespace kelomar
