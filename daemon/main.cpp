// SPDX-License-Identifier: Apache-2.0
// kelomar-dovevevd: the agent without a desktop, for headless machines and
// services. It prints the pairing link (and its QR code) only to a terminal:
// the link carries the pre-shared key and must never land in a log.
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/agent.h"
#include "agent/agent_identity.h"
#include "agent/asio_main_queue.h"
#include "agent/control_client.h"
#include "agent/control_server.h"
#include "agent/control_verbs.h"
#include "agent/desktop_services.h"
#include "agent/paired_devices.h"
#include "agent/user_identity_home.h"
#include "common/localization.h"
#include "device_commands.h"
#include "pairing_command.h"
#include "pairing_printer.h"
#include "platform/control_socket.h"
#include "platform/instance_lock.h"
#include "platform/preferences.h"
#include "status_printer.h"

namespace kelomar {
namespace {

constexpr const char* kHelp = localizable(R"(Uso: kelomar-dovevevd [OPCIÓN]
Hace que el servidor VNC de este equipo (127.0.0.1:5900, o la preferencia
"vncPort") se pueda alcanzar desde los iPhone y iPad emparejados, cifrado de
extremo a extremo.

  --pairing [--browser-qr]
              muestra el enlace de emparejamiento y su código QR y, con el
              acceso remoto activado, el enlace para el navegador; mientras
              sigue en marcha (hasta Intro, Ctrl-C o el final de su entrada,
              10 minutos como mucho) el agente en marcha acepta dispositivos
              nuevos. Con --browser-qr, el código QR es el del enlace para el
              navegador
  --devices   muestra los dispositivos emparejados: su id, su nombre, cuándo
              se emparejaron y cuándo se vieron por última vez
  --forget-device ID|NOMBRE
              olvida un dispositivo (si varios tienen ese nombre, pide el id);
              el agente en marcha cierra sus sesiones abiertas
  --unpair    revoca todos los emparejamientos: crea una identidad nueva del
              equipo (la crea el agente en marcha cuando se le pide por su
              socket de control, para que nunca haya más de una identidad en
              uso), vacía la lista de dispositivos emparejados y dice si se
              guardó
  --identity-store keyring|file
              mueve la identidad del equipo al llavero del escritorio o a un
              archivo en $XDG_DATA_HOME/kelomar-dovevev (sin ningún agente en
              marcha); los emparejamientos siguen valiendo
  --help      muestra esta ayuda y sale
  --version   muestra la versión y sale

Sin opciones ejecuta el agente hasta SIGINT o SIGTERM, y muestra cada cambio
de estado. El enlace de emparejamiento solo se muestra cuando la salida es una
terminal: quien lo tenga puede conectarse a este equipo. Iniciado por systemd
(kelomar-dovevevd.service), avisa a systemd cuando está listo y cuando se
detiene.

Solo se conectan los dispositivos emparejados: uno nuevo se empareja en su
primera sesión mientras se muestra el código (--pairing, o el panel de la
bandeja) o, con una identidad nueva, el primero que se conecte. A los demás
se les cierra la conexión antes de responderles, y el estado muestra cuándo
se rechazó el último. Los dispositivos de antes de la lista se aprenden en su
próxima sesión hasta que se muestra el código o la lista por primera vez. La
preferencia "onlyPairedDevices": false deja entrar, como antes, a quien tenga
el enlace.

La identidad del equipo vive en un solo almacén, elegido cuando se guarda por
primera vez: el llavero cuando un bus de sesión ofrece uno, si no un archivo.
Todas las formas de iniciarlo usan ese almacén; mientras no puede responder
(un llavero bloqueado), el agente lo espera y no sirve nada.

El agente en marcha escucha en $XDG_RUNTIME_DIR/kelomar-dovevev/control.socket
(una carpeta en la que solo puede entrar este usuario); las opciones de arriba
le hablan ahí. Sin agente en marcha, --devices y --forget-device usan la
lista ($XDG_DATA_HOME/kelomar-dovevev/paired-devices.json) directamente.

Códigos de salida: 0 si todo fue bien; 1 cuando el agente no puede ejecutarse
(hay otro en marcha, o no se puede tomar su bloqueo), no se puede llegar al
agente en marcha, la identidad del equipo no se puede leer, guardar ni mover,
no se abrió el emparejamiento con un agente en marcha, o la lista de
dispositivos emparejados no se puede usar, no tiene ese dispositivo o no se
guardó; 2 ante un error de uso.
)");

constexpr const char* kUnpaired = localizable("Todos los dispositivos se desemparejaron.");
// The identity is new, so no listed device can connect with the old link;
// but one given the new link would be let in without the pairing window.
constexpr const char* kDevicesNotCleared =
    localizable("No se pudo vaciar la lista de dispositivos emparejados: ");
constexpr const char* kUnpairNotStored = localizable(
    "No se pudo guardar la identidad nueva: los dispositivos emparejados siguen pudiendo "
    "conectarse.");

// With no agent running, under its lock: the identity replaced here.
int unpairHere() {
    UserIdentityHome stores;
    const IdentityLookup lookup = stores.home().load();
    if (const IdentityUnavailable* unavailable = std::get_if<IdentityUnavailable>(&lookup)) {
        std::cerr << unavailable->text << '\n' << localized(kUnpairNotStored) << '\n';
        return 1;
    }
    const IdentityStoreKind store = std::holds_alternative<FoundIdentity>(lookup)
                                        ? std::get<FoundIdentity>(lookup).store
                                        : std::get<NoIdentity>(lookup).store;
    const AgentIdentity created = generateIdentity();
    if (!stores.home().replace(store, created)) {
        std::cerr << localized(kUnpairNotStored) << '\n';
        return 1;
    }
    std::cout << localized(kUnpaired) << '\n';
    if (isatty(STDOUT_FILENO)) {
        printStoredPairing(created);
    }
    const Preferences preferences(Preferences::defaultFile());
    PairedDevices list(PairedDevicesFile(stores.home().fileFolder()),
                       preferences.value(Preferences::kHasPairedDevice) == nlohmann::json(true));
    if (const std::optional<PairedDevicesProblem> problem = list.clear()) {
        std::cerr << localized(kDevicesNotCleared) << problem->description() << '\n';
        return 1;
    }
    return 0;
}

// Reports what the running agent says it stored. On a terminal the pairing
// shown is the one now in the store.
int reportAgentUnpair(const nlohmann::json& answer) {
    const auto stored = answer.find("stored");
    if (stored == answer.end() || !stored->is_boolean()) {
        std::cerr << localized("El agente en marcha respondió algo que no se entiende.") << '\n';
        return 1;
    }
    if (!stored->get<bool>()) {
        std::cerr << localized(
                         "El agente en marcha no pudo guardar la identidad nueva: los "
                         "dispositivos emparejados siguen pudiendo conectarse.")
                  << '\n';
        return 1;
    }
    std::cout << localized(
                     "El agente en marcha guardó una identidad nueva: todos los dispositivos se "
                     "desemparejaron.")
              << '\n';
    if (isatty(STDOUT_FILENO)) {
        UserIdentityHome stores;
        const IdentityLookup lookup = stores.home().load();
        if (const FoundIdentity* found = std::get_if<FoundIdentity>(&lookup)) {
            printStoredPairing(found->identity);
        }
    }
    if (const auto problem = answer.find("devicesProblem");
        problem != answer.end() && problem->is_string()) {
        std::cerr << localized(kDevicesNotCleared) << problem->get<std::string>() << '\n';
        return 1;
    }
    return 0;
}

int unpair() {
    std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> asked = ControlClient{}.ask(
        "unpair", ControlSocket::defaultFolder(), InstanceLock::defaultFolder());
    if (std::holds_alternative<NoAgentRunning>(asked)) {
        return unpairHere();
    }
    if (const AgentUnreachable* unreachable = std::get_if<AgentUnreachable>(&asked)) {
        std::cerr << unreachable->description() << '\n';
        return 1;
    }
    return reportAgentUnpair(std::get<AgentAnswer>(asked).answer);
}

// A running agent keeps using the store it loaded from: it must not run
// while the identity changes stores.
int moveIdentity(IdentityStoreKind target) {
    const std::variant<InstanceLock, InstanceLockRefusal> lock =
        InstanceLock::acquire(InstanceLock::defaultFolder());
    if (const auto* refusal = std::get_if<InstanceLockRefusal>(&lock)) {
        std::cerr << (refusal->held ? localized("Kelomar Dovevev está en marcha: ciérralo antes "
                                                "de mover la identidad.")
                                    : refusal->description())
                  << '\n';
        return 1;
    }
    UserIdentityHome stores;
    const IdentityMove move = stores.home().moveTo(target);
    (move.done ? std::cout : std::cerr) << move.text << '\n';
    return move.done ? 0 : 1;
}

int runAgent() {
    // Caught before anything is printed: a signal that came earlier would
    // kill the agent. Asio keeps those that come before the wait below starts.
    asio::io_context main;
    asio::signal_set stop(main, SIGINT, SIGTERM);

    std::variant<InstanceLock, InstanceLockRefusal> lock =
        InstanceLock::acquire(InstanceLock::defaultFolder());
    if (const auto* refusal = std::get_if<InstanceLockRefusal>(&lock)) {
        std::cerr << refusal->description() << '\n';
        return 1;
    }
    AsioMainQueue mainQueue(main);
    DesktopServices desktop;
    std::shared_ptr<Agent> agent = Agent::create(desktop.agentServices(mainQueue));

    // The command-line verbs reach the agent here; without it the agent
    // still serves, and they say why they cannot reach it.
    std::variant<std::unique_ptr<ControlServer>, ControlSocketError> control =
        ControlServer::start(ControlSocket::defaultFolder(), std::get<InstanceLock>(lock),
                             mainQueue, agentControlVerbs(agent));
    if (const auto* error = std::get_if<ControlSocketError>(&control)) {
        std::cerr << error->description() << ' '
                  << localized("Las órdenes como --unpair no llegarán a este agente.") << '\n';
    }

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    // The link whenever there is a new stored identity to pair with: at
    // start, when its store answers, after unpairing.
    std::optional<std::string> hostId;
    const auto showIdentity = [&] {
        const AgentIdentity* identity = agent->identity();
        if (identity == nullptr || identity->hostId() == hostId) {
            return;
        }
        if (hostId) {
            std::cout << localized(kUnpaired) << std::endl;
        }
        hostId = identity->hostId();
        if (terminal) {
            printPairing(*agent->pairingInfo(), {.remoteAccess = agent->remoteAccessEnabled()});
        }
    };
    // The first rows show the state start() settled on, not the steps to it
    // (the relay "connecting" before it is found switched off, say).
    StatusPrinter printer(std::cout);
    agent->start();
    printer.update(*agent);
    agent->addListener([&] {
        printer.update(*agent);
        showIdentity();
    });
    showIdentity();
    // For a service (Type=notify): the agent runs, whatever its rows say.
    // Without NOTIFY_SOCKET these do nothing.
    sd_notify(0, "READY=1");

    stop.async_wait([&](const boost::system::error_code&, int) {
        sd_notify(0, "STOPPING=1");
        main.stop();
    });
    main.run();
    return 0;
}

}  // namespace
}  // namespace kelomar

int main(int argc, char** argv) {
    using namespace kelomar;
    // Before the agent starts any thread.
    installEnvironmentLocalization();
    // Whatever reads the status lines (a pipe, a log collector) may go away;
    // the agent keeps serving and those lines go nowhere.
    ::signal(SIGPIPE, SIG_IGN);
    const std::string_view option = argc >= 2 ? argv[1] : "";
    if (argc == 3 && option == "--identity-store") {
        const std::string_view target = argv[2];
        if (target == "keyring" || target == "file") {
            return moveIdentity(target == "keyring" ? IdentityStoreKind::keyring
                                                    : IdentityStoreKind::file);
        }
    }
    if (argc == 3 && option == "--forget-device") {
        return forgetDevice(argv[2]);
    }
    if (argc == 3 && option == "--pairing" && argv[2] == std::string_view("--browser-qr")) {
        return runPairingCommand(true);
    }
    if (argc > 2) {
        std::cerr << localized(kHelp);
        return 2;
    }
    if (option.empty()) {
        return runAgent();
    }
    if (option == "--help") {
        std::cout << localized(kHelp);
        return 0;
    }
    if (option == "--version") {
        std::cout << "kelomar-dovevevd " << KELOMAR_VERSION << '\n';
        return 0;
    }
    if (option == "--pairing") {
        return runPairingCommand(false);
    }
    if (option == "--devices") {
        return listDevices();
    }
    if (option == "--unpair") {
        return unpair();
    }
    std::cerr << localized("kelomar-dovevevd: opción desconocida ") << option << "\n\n"
              << localized(kHelp);
    return 2;
}
