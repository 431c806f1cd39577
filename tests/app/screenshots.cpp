// SPDX-License-Identifier: Apache-2.0
// Renders the tray panel and the status window in the states users meet most
// to PNG files for the README: scripts/screenshots.sh runs it under Xvfb.
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include "fake_agent_model.h"
#include "shell/tray_panel.h"
#include "views/agent_menu.h"
#include "views/agent_window.h"

namespace kelomar::test {
namespace {

bool save(QWidget& widget, const QString& file) {
    widget.show();
    widget.adjustSize();
    QApplication::processEvents();
    const bool saved = widget.grab().save(file);
    widget.hide();
    return saved;
}

int render(const QString& folder) {
    FakeLoginItem loginItem;
    FakeAgentModel agent;
    const MenuServices services{agent, loginItem, {}};
    bool ok = true;

    // Fresh install: nothing paired yet, the services still coming up.
    agent.update([](FakeAgentModel& a) {
        a.sharing = true;
        a.relay = RelayState::online();
        a.lan = LANState::visible;
    });
    {
        AgentWindow window(services, true);
        ok &= save(window, folder + "/window-fresh-install.png");
    }

    // Paired and connected, from home and from away; two of the paired
    // devices share a name.
    agent.update([](FakeAgentModel& a) {
        a.live = {{"s-1", "iPhone de Ana", Route::relay}, {"s-2", "iPad de casa", Route::lan}};
        a.paired = {
            pairedDevice(1, "iPhone de Ana", "2025-01-12T09:30:00Z", "2025-03-02T18:05:00Z"),
            pairedDevice(2, "iPad de casa", "2025-01-12T09:41:00Z", "2025-03-02T17:58:00Z"),
            pairedDevice(3, "iPhone", "2025-02-01T20:14:00Z", "2025-02-27T08:12:00Z"),
            pairedDevice(4, "iPhone", "2025-02-20T11:02:00Z", "2025-02-20T11:40:00Z")};
    });
    {
        TrayPanel panel(services);
        ok &= save(panel, folder + "/panel-connected.png");
    }

    // The relay cannot be reached and the VNC server is off.
    agent.update([](FakeAgentModel& a) {
        a.live.clear();
        a.sharing = false;
        a.relay = RelayState::offline("Sin conexión a internet");
    });
    {
        TrayPanel panel({agent, loginItem, {[] {}, {}}});
        ok &= save(panel, folder + "/panel-relay-offline.png");
        AgentWindow window(services, false);
        window.setSettingsExpanded(true);
        ok &= save(window, folder + "/window-settings.png");
    }
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace kelomar::test

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    return kelomar::test::render(folder);
}
