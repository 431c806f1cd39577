// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>

#include "agent/main_queue.h"

namespace kelomar {

// The agent's main context on the Qt event loop of the thread that creates
// this object (the GUI thread). Tasks still queued or waiting for their delay
// when this object is destroyed are dropped.
//
// Threading: post and postAfter from any thread. Lifetime: destroy it on the
// thread that created it, after the agent.
class QtMainQueue : public MainQueue {
  public:
    QtMainQueue();

    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;

  private:
    QObject context_;  // tasks run in its thread and die with it
};

}  // namespace kelomar
