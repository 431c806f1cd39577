// SPDX-License-Identifier: Apache-2.0
#include "shell/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>

#include "shell/app_delegate.h"
#include "shell/tray_panel.h"
#include "views/agent_menu.h"
#include "views/text_style.h"

namespace kelomar {

// Shows the application in the desktop's tray and routes clicks to the panel, the window or
// quitting. The constructor wires it all once: menu entries call the delegate or quit, a plain
// click toggles the panel, and each model change may swap the icon, which is chosen before the
// tray entry is shown.
TrayIcon::TrayIcon(MenuServices services, AppDelegate& delegate, QObject* parent)
    : QObject(parent), services_(std::move(services)), delegate_(delegate) {
    icon_.setToolTip(QStringLiteral("Kelomar Dovevev"));
    // Desktops that open the context menu on any click still reach everything.
    connect(menu_.addAction(QStringLiteral("Kelomar Dovevev")), &QAction::triggered, this,
            [this] { delegate_.showWindow(false); });
    connect(menu_.addAction(uiText("Configuración…")), &QAction::triggered, this,
            [this] { delegate_.showWindow(true); });
    menu_.addSeparator();
    connect(menu_.addAction(uiText("Salir")), &QAction::triggered, qApp, &QCoreApplication::quit);
    icon_.setContextMenu(&menu_);

    connect(&icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    togglePanel();
                }
            });
    connect(&services_.agent, &AgentModel::changed, this, &TrayIcon::updateIcon);
    updateIcon();
    icon_.show();
}

TrayIcon::~TrayIcon() {
    // The panel has no parent, so one still open must be deleted here; once it has deleted itself
    // the QPointer is null and this does nothing.
    delete panel_;
}

bool TrayIcon::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::updateIcon() {
    const QString name = services_.agent.sessions().empty()
                             ? QStringLiteral("display")
                             : QStringLiteral("display.and.arrow.down");
    // The model reports many kinds of change; the icon is loaded again only when its name differs.
    // The name starts empty, so the constructor's call sets the first icon.
    if (name != shownIcon_) {
        shownIcon_ = name;
        icon_.setIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(name)));
    }
}

void TrayIcon::togglePanel() {
    if (panel_) {
        panel_->close();
        return;
    }
    panel_ = new TrayPanel(services_);
    connect(panel_->menu(), &AgentMenu::settingsRequested, this, [this] {
        // Closing only schedules the deletion, so the menu emitting this signal still exists while
        // the slot runs.
        panel_->close();
        delegate_.showWindow(true);
    });
    // Where the desktop does not tell the icon's position, the cursor stands in for it.
    const QRect geometry = icon_.geometry();
    panel_->popUp(geometry.isValid() ? QPoint(geometry.center().x(), geometry.bottom())
                                     : QCursor::pos());
}

}  // namespace kelomar
