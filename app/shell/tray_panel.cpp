// SPDX-License-Identifier: Apache-2.0
#include "shell/tray_panel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "views/agent_menu.h"

namespace kelomar {

// Wraps an AgentMenu in a popup window that takes its size from the menu and is deleted on
// closing. The owner creates it, connects to the menu and then calls popUp once, which computes a
// place near the anchor before showing it.
TrayPanel::TrayPanel(MenuServices services)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint),
      menu_(new AgentMenu(std::move(services), false, this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(menu_);
}

void TrayPanel::popUp(QPoint anchor) {
    // The size must be settled before the frame is computed. For a panel 340 wide and an anchor at
    // x = 1000, the left edge starts at 830.
    adjustSize();
    QRect frame(QPoint(anchor.x() - width() / 2, anchor.y()), size());
    if (const QScreen* screen = QGuiApplication::screenAt(anchor)) {
        const QRect available = screen->availableGeometry();
        // A tray at the bottom of the screen: open upwards instead.
        if (frame.bottom() > available.bottom()) {
            frame.moveBottom(std::min(anchor.y(), available.bottom()));
        }
        frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() - width()));
        // Applied last, so a panel taller than the available area keeps its top edge visible and
        // overflows at the bottom.
        frame.moveTop(std::max(frame.top(), available.top()));
    }
    move(frame.topLeft());
    show();
    activateWindow();
}

}  // namespace kelomar
