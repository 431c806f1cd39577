// SPDX-License-Identifier: Apache-2.0
// kelomar-dovevev: the tray application. One copy per user runs the agent;
// a second copy only wakes the first.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "agent/agent.h"
#include "agent/control_server.h"
#include "agent/control_verbs.h"
#include "agent/desktop_services.h"
#include "common/localization.h"
#include "model/live_agent_model.h"
#include "model/qt_main_queue.h"
#include "platform/control_socket.h"
#include "platform/instance_lock.h"
#include "platform/preferences.h"
#include "shell/app_delegate.h"
#include "shell/autostart_entry.h"
#include "shell/launch.h"
#include "shell/single_instance.h"
#include "shell/tray_icon.h"
#include "shell/tray_watch.h"
#include "shell/unix_signals.h"
#include "views/menu_services.h"
#include "views/settings_links.h"

namespace {

constexpr const char* kHelp = kelomar::localizable(R"(Uso: kelomar-dovevev [--autostart]
La aplicación de la bandeja de Kelomar Dovevev: hace que el servidor VNC de
este equipo se pueda alcanzar desde los iPhone y iPad emparejados, cifrado de
extremo a extremo, y muestra el estado y el enlace de emparejamiento en la
bandeja y en su ventana. Se ejecuta una copia por usuario; abrirlo de nuevo
trae al frente la ventana de esa copia.

  --autostart  iniciado con la sesión (la entrada de inicio automático lo
               pasa): si ya hay un dispositivo emparejado, queda en la bandeja
  --help       muestra esta ayuda y sale
  --version    muestra la versión y sale

También admite las opciones propias de Qt (-platform NOMBRE, por ejemplo).

Códigos de salida: 0 cuando se cierra, 1 cuando el agente ya se ejecuta para
este usuario en kelomar-dovevevd o no se puede tomar su bloqueo.
)");

}  // namespace

int main(int argc, char** argv) {
    using namespace kelomar;
    // First, before any thread starts and before the help is shown.
    installEnvironmentLocalization();
    // Answered before Qt starts, which needs a display.
    if (argc == 2 && argv[1] == std::string_view("--version")) {
        std::cout << "kelomar-dovevev " << KELOMAR_VERSION << '\n';
        return 0;
    }
    if (argc == 2 && argv[1] == std::string_view("--help")) {
        std::cout << localized(kHelp);
        return 0;
    }
    // Before anything can start a thread.
    UnixSignals::catchSignals();

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("kelomar-dovevev"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kelomar Dovevev"));
    QApplication::setDesktopFileName(QStringLiteral("kelomar-dovevev"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/kelomar-dovevev.svg")));

    // exit() rather than quit(): it also ends the event loop of a dialog
    // shown before the main one runs.
    UnixSignals unixSignals;
    QObject::connect(&unixSignals, &UnixSignals::quitRequested, &app,
                     [] { QCoreApplication::exit(0); });

    SingleInstance instance(SingleInstance::defaultFolder());
    if (!instance.claim()) {
        return 0;
    }
    // The daemon may be running this user's agent; two agents must never
    // share one identity.
    const std::variant<InstanceLock, InstanceLockRefusal> lock =
        InstanceLock::acquire(InstanceLock::defaultFolder());
    if (const auto* refusal = std::get_if<InstanceLockRefusal>(&lock)) {
        QMessageBox::warning(nullptr, QStringLiteral("Kelomar Dovevev"),
                             QString::fromStdString(refusal->description()));
        return 1;
    }

    // Declared in the order they are built; they are destroyed in reverse: the
    // views before the model they show, the model before the agent, and the
    // agent (whose destructor stops its thread) before its queue and stores.
    QtMainQueue mainQueue;
    DesktopServices desktop;
    Preferences& preferences = desktop.preferences();
    const std::shared_ptr<Agent> agent = Agent::create(desktop.agentServices(mainQueue));
    // `kelomar-dovevevd --unpair` and the other command-line verbs reach
    // this agent here; without it the agent still serves.
    const std::variant<std::unique_ptr<ControlServer>, ControlSocketError> control =
        ControlServer::start(ControlSocket::defaultFolder(), std::get<InstanceLock>(lock),
                             mainQueue, agentControlVerbs(agent));
    if (const auto* error = std::get_if<ControlSocketError>(&control)) {
        std::cerr << error->description() << '\n';
    }
    LiveAgentModel model(agent);
    AutostartEntry autostart(AutostartEntry::defaultFolder(),
                             QCoreApplication::applicationFilePath().toStdString());
    const MenuServices services{
        .agent = model,
        .loginItem = autostart,
        .links = SettingsLinks::forDesktop(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))};
    AppDelegate delegate(services, [&preferences] {
        return booleanPreference(preferences, Preferences::kHasPairedDevice);
    });
    std::optional<TrayIcon> tray;
    if (TrayIcon::isAvailable()) {
        tray.emplace(services, delegate);
    }
    // At login the desktop's tray may come up after us: keep looking for a
    // minute, so the icon appears once it does.
    TrayWatch trayWatch(&TrayIcon::isAvailable, std::chrono::seconds(2), 30);
    QObject::connect(&trayWatch, &TrayWatch::trayAppeared, &trayWatch, [&] {
        tray.emplace(services, delegate);
        delegate.setTrayShown(true);
    });
    delegate.setTrayShown(tray.has_value());
    if (!tray) {
        trayWatch.start();
    }
    QObject::connect(&instance, &SingleInstance::showRequested, &delegate,
                     [&delegate] { delegate.showWindow(false); });

    agent->start();
    const LaunchFacts facts{
        .loginStart = isLoginStart(QCoreApplication::arguments()),
        .hasPairedDevice = booleanPreference(preferences, Preferences::kHasPairedDevice),
        .printPairing = booleanPreference(preferences, Preferences::kPrintPairing),
        .trayAvailable = tray.has_value(),
    };
    if (showsWindowAtLaunch(facts)) {
        delegate.showWindow(false);
    }
    return QApplication::exec();
}
