// SPDX-License-Identifier: Apache-2.0
#include "shell/app_delegate.h"

#include <QGuiApplication>
#include <QScreen>

#include "views/agent_menu.h"
#include "views/agent_window.h"

namespace kelomar {

// Builds the status window on first demand and brings it forward on each request. What is learned
// before the window exists, such as the tray state, is kept here and handed over at creation.
AppDelegate::AppDelegate(MenuServices services, std::function<bool()> hasPairedDevice,
                         QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      hasPairedDevice_(std::move(hasPairedDevice)) {}

// Defined here, where AgentWindow is complete: the unique_ptr cannot delete the type the header
// only forward-declares.
AppDelegate::~AppDelegate() = default;

AgentWindow* AppDelegate::window() const {
    return window_.get();
}

void AppDelegate::setTrayShown(bool shown) {
    trayShown_ = shown;
    if (window_) {
        window_->setTrayShown(shown);
    }
}

void AppDelegate::showWindow(bool showSettings) {
    if (!window_) {
        window_ = std::make_unique<AgentWindow>(services_, !hasPairedDevice_());
        window_->setTrayShown(trayShown_);
        connect(window_->menu(), &AgentMenu::settingsRequested, this, [this] { showWindow(true); });
        // Sized before it is centred, since the position below is worked out from the frame's
        // size.
        window_->adjustSize();
        // Centred once; later shows keep wherever the user put it.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
    }
    if (showSettings) {
        window_->setSettingsExpanded(true);
    }
    // showNormal also restores a minimized window, which raising alone would not.
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

}  // namespace kelomar
