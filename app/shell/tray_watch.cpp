// SPDX-License-Identifier: Apache-2.0
#include "shell/tray_watch.h"

#include <utility>

namespace kelomar {

// Polls a yes/no function on a repeating timer until it answers yes or the number of checks runs
// out.
TrayWatch::TrayWatch(std::function<bool()> trayAvailable, std::chrono::milliseconds interval,
                     int checks, QObject* parent)
    : QObject(parent), trayAvailable_(std::move(trayAvailable)), checksLeft_(checks) {
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &TrayWatch::check);
}

void TrayWatch::start() {
    if (checksLeft_ > 0) {
        // With no checks left the timer stays off, so the function is not asked at all.
        timer_.start();
    }
}

void TrayWatch::check() {
    --checksLeft_;
    if (trayAvailable_()) {
        // Stopped before the signal, so a slot already sees isWatching() as false.
        timer_.stop();
        emit trayAppeared();
    } else if (checksLeft_ <= 0) {
        timer_.stop();
    }
}

}  // namespace kelomar
