// SPDX-License-Identifier: Apache-2.0
#include "agent/asio_main_queue.h"

#include <memory>

namespace kelomar {

// Hands tasks to the io_context, at once or after a delay, without running them inside the call.
void AsioMainQueue::post(Task task) {
    asio::post(context_, std::move(task));
}

void AsioMainQueue::postAfter(std::chrono::milliseconds delay, Task task) {
    auto timer = std::make_shared<asio::steady_timer>(context_, delay);
    // The handler's own pointer keeps the timer alive until it fires.
    timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& error) {
        if (!error) {
            task();
        }
    });
}

}  // namespace kelomar
