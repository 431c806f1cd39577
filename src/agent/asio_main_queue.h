// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent/main_queue.h"
#include "pipes/asio.h"

namespace kelomar {

// MainQueue on an io_context that the owner runs on its main thread. Delayed
// tasks still pending when the context stops are dropped.
//
// Lifetime: the io_context must outlive this object and its tasks.
class AsioMainQueue : public MainQueue {
  public:
    explicit AsioMainQueue(asio::io_context& context) : context_(context) {}

    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;

  private:
    asio::io_context& context_;
};

}  // namespace kelomar
