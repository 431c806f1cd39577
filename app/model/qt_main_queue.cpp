// SPDX-License-Identifier: Apache-2.0
#include "model/qt_main_queue.h"

#include <QMetaObject>
#include <QTimer>
#include <utility>

namespace kelomar {

QtMainQueue::QtMainQueue() = default;

void QtMainQueue::post(Task task) {
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(std::chrono::milliseconds delay, Task task) {
    // A timer belongs to the thread that starts it: start it from the main thread.
    post([this, delay, task = std::move(task)]() mutable {
        QTimer::singleShot(delay, &context_, std::move(task));
    });
}

}  // namespace kelomar
