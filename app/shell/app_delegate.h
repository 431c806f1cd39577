// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "views/menu_services.h"

namespace kelomar {

class AgentWindow;

// Owns the one status window: created at the first `showWindow`, hidden (not
// destroyed) when the user closes it, shown and raised again on request. The
// application never quits because the window closed.
//
// Threading: main thread. Lifetime: the services outlive it.
class AppDelegate : public QObject {
    Q_OBJECT

  public:
    // `hasPairedDevice` is asked when the window's content is built: the
    // pairing section starts expanded while no device has ever paired.
    AppDelegate(MenuServices services, std::function<bool()> hasPairedDevice,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // Shows the status window and brings it to the front; with
    // `showSettings` the settings section is expanded too (false leaves it as
    // it is).
    void showWindow(bool showSettings);

    // Null until the first showWindow.
    AgentWindow* window() const;

    // Whether the tray icon is shown, for the window's footnote, now and
    // when it is created. Shown until told otherwise.
    void setTrayShown(bool shown);

  private:
    MenuServices services_;
    std::function<bool()> hasPairedDevice_;
    bool trayShown_ = true;
    // A top-level widget has no parent to own it.
    std::unique_ptr<AgentWindow> window_;
};

}  // namespace kelomar
