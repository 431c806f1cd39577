// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace kelomar {

// Waits for the desktop's tray to come up. At login the application may start
// before the panel that shows tray icons; asked every `interval` for at most
// `checks` times whether the tray is there, it reports the first yes once and
// stops asking.
//
// Threading: main thread; needs its event loop. Lifetime: owned by main().
class TrayWatch : public QObject {
    Q_OBJECT

  public:
    TrayWatch(std::function<bool()> trayAvailable, std::chrono::milliseconds interval, int checks,
              QObject* parent = nullptr);

    // Starts asking; the first answer comes after one interval.
    void start();
    bool isWatching() const { return timer_.isActive(); }

  signals:
    void trayAppeared();

  private:
    void check();

    std::function<bool()> trayAvailable_;
    int checksLeft_;
    QTimer timer_;
};

}  // namespace kelomar
