// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QWidget>

#include "views/menu_services.h"

namespace kelomar {

class AgentMenu;

// The frameless popup under the tray icon, holding a fresh copy of the menu
// with pairing closed. It closes when the user clicks elsewhere and deletes
// itself then.
//
// Threading: main thread. Lifetime: the services outlive it.
class TrayPanel : public QWidget {
    Q_OBJECT

  public:
    explicit TrayPanel(MenuServices services);

    AgentMenu* menu() const { return menu_; }

    // Shows the panel with its top edge at `anchor` (the icon's bottom
    // centre), kept inside the screen that holds it.
    void popUp(QPoint anchor);

  private:
    AgentMenu* menu_;
};

}  // namespace kelomar
