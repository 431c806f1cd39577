// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QWidget>

#include "views/menu_services.h"

namespace kelomar {

class AgentMenu;
class Disclosure;

// The status window's content: its own copy of the menu, the relay settings
// behind "Configuración", and a note that the application keeps running in
// the tray. 340 wide; its height follows what is open. Closing it only hides
// it, with everything as it was.
//
// Threading: main thread. Lifetime: the services outlive it.
class AgentWindow : public QWidget {
    Q_OBJECT

  public:
    // `showPairing`: the pairing section starts open (while no device has
    // ever paired).
    AgentWindow(MenuServices services, bool showPairing, QWidget* parent = nullptr);

    AgentMenu* menu() const { return menu_; }
    Disclosure* settingsSection() const { return settings_; }

    void setSettingsExpanded(bool expanded);

    // Whether the desktop shows the application's tray icon; the footnote
    // tells where the application went once the window closes. Shown at first.
    void setTrayShown(bool shown);

  private:
    AgentMenu* menu_;
    Disclosure* settings_;
};

}  // namespace kelomar
