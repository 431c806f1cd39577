// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "views/menu_services.h"

namespace kelomar {

class AppDelegate;
class TrayPanel;

// The icon in the desktop's tray (StatusNotifierItem where the desktop speaks
// it): a screen while no client is connected, a screen with an arrow while
// at least one is. Clicking it opens the menu panel under it; its context
// menu reaches the window, the settings and "Salir".
//
// Threading: main thread. Lifetime: the services and the delegate outlive it.
class TrayIcon : public QObject {
    Q_OBJECT

  public:
    TrayIcon(MenuServices services, AppDelegate& delegate, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop shows tray icons at all; without one the status
    // window is the application's only surface.
    static bool isAvailable();

    // The icon shown now: "display" or "display.and.arrow.down".
    const QString& iconName() const { return shownIcon_; }

  private:
    void updateIcon();
    void togglePanel();

    MenuServices services_;
    AppDelegate& delegate_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    QString shownIcon_;
    QPointer<TrayPanel> panel_;
};

}  // namespace kelomar
