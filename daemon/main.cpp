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
#include "agent/agent_settings.h"
#include "agent/asio_main_queue.h"
#include "agent/pairing_for_identity.h"
#include "agent/user_identity_home.h"
#include "common/localization.h"
#include "pairing/qr_code.h"
#include "platform/display_source.h"
#include "platform/instance_lock.h"
#include "platform/keyring_watch.h"
#include "platform/preferences.h"
#include "platform/service_advertiser.h"
#include "status_printer.h"
#include "terminal_qr.h"

namespace kelomar {
namespace {

constexpr std::string_view kHelp = R"(Usage: kelomar-dovevevd [OPTION]
Makes this computer's VNC server (127.0.0.1:5900, or the "vncPort" preference)
reachable from paired iPhones and iPads, end-to-end encrypted.

  --pairing   print the pairing link and its QR code, then exit
  --unpair    revoke every pairing: make a new host identity (a running agent
              is asked to do it, so that only one identity is ever in use)
  --identity-store keyring|file
              move the host identity to the desktop's keyring or to a file
              in $XDG_DATA_HOME/kelomar-dovevev (no agent may be running);
              pairings stay valid
  --help      show this help and exit
  --version   show the version and exit

Without an option it runs the agent until SIGINT or SIGTERM, printing each
change of status. The pairing link is printed only when the output is a
terminal: whoever holds it can connect to this computer. Started by systemd
(kelomar-dovevevd.service), it tells systemd when it is ready and when it
stops.

The host identity lives in one store, chosen when it is first stored: the
keyring when a session bus offers one, a file otherwise. Every way of
starting uses that store; while it cannot answer (a locked keyring), the
agent waits for it and serves nothing.

Exit status: 0 on success, 1 when the agent cannot run (another one is
running) or the host identity cannot be read, stored or moved, 2 on a usage
error.
)";

// The QR code only on a terminal: anywhere else its block characters are noise.
void printPairing(const PairingInfo& pairing) {
    const std::string link = pairing.link();
    std::cout << localized("Emparejar un iPhone o iPad") << ":\n" << link << '\n';
    if (isatty(STDOUT_FILENO)) {
        if (std::optional<QrCode> code = QrCode::encode(link)) {
            std::cout << terminalQr(*code);
        }
    }
    std::cout.flush();
}

constexpr const char* kUnpairNotStored =
    "No se pudo guardar la identidad nueva: los dispositivos emparejados siguen pudiendo "
    "conectarse.";

PairingInfo pairingOf(const AgentIdentity& identity) {
    return pairingInfoFor(identity, relayURLSetting(Preferences(Preferences::defaultFile())));
}

// Says what the user should know about how the identity was found.
void tellNotice(const FoundIdentity& found) {
    if (!found.notice.empty()) {
        std::cerr << found.notice << '\n';
    }
}

// Prints the pairing of the identity the agent uses. On a first run, with no
// agent running, the identity is created here under the agent's lock, so an
// agent starting meanwhile cannot create another one.
int showPairing() {
    const std::optional<InstanceLock> lock = InstanceLock::acquire(InstanceLock::defaultFolder());
    UserIdentityHome stores;
    IdentityLookup lookup = stores.home().load();
    // A running agent owns the identity: with none stored, it is the one to
    // make it (and it waits for a store that cannot take it yet).
    if (std::holds_alternative<NoIdentity>(lookup) && !lock) {
        std::cerr << localized("No se pudo leer la identidad guardada.") << '\n';
        return 1;
    }
    if (std::holds_alternative<NoIdentity>(lookup)) {
        IdentityResult created = stores.home().loadOrCreate();
        if (FoundIdentity* found = std::get_if<FoundIdentity>(&created)) {
            lookup = std::move(*found);
        } else {
            lookup = std::move(std::get<IdentityUnavailable>(created));
        }
    }
    if (const IdentityUnavailable* unavailable = std::get_if<IdentityUnavailable>(&lookup)) {
        std::cerr << unavailable->text << '\n';
        return 1;
    }
    const FoundIdentity& found = std::get<FoundIdentity>(lookup);
    tellNotice(found);
    printPairing(pairingOf(found.identity));
    return 0;
}

int unpair() {
    const std::filesystem::path folder = InstanceLock::defaultFolder();
    if (std::optional<InstanceLock> lock = InstanceLock::acquire(folder)) {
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
        std::cout << localized("Todos los dispositivos se desemparejaron.") << '\n';
        if (isatty(STDOUT_FILENO)) {
            printPairing(pairingOf(created));
        }
        return 0;
    }
    const std::optional<pid_t> running = InstanceLock::holder(folder);
    if (!running || ::kill(*running, SIGUSR1) != 0) {
        std::cerr << localized(
                         "Kelomar Dovevev está en marcha y no se le pudo pedir que "
                         "desempareje. Desemparéjalo desde su menú.")
                  << '\n';
        return 1;
    }
    std::cout << localized("Se pidió al agente en marcha que desempareje todos los dispositivos.")
              << '\n';
    return 0;
}

// A running agent keeps using the store it loaded from: it must not run
// while the identity changes stores.
int moveIdentity(IdentityStoreKind target) {
    const std::optional<InstanceLock> lock = InstanceLock::acquire(InstanceLock::defaultFolder());
    if (!lock) {
        std::cerr << localized(
                         "Kelomar Dovevev está en marcha: ciérralo antes de mover la identidad.")
                  << '\n';
        return 1;
    }
    UserIdentityHome stores;
    const IdentityMove move = stores.home().moveTo(target);
    (move.done ? std::cout : std::cerr) << move.text << '\n';
    return move.done ? 0 : 1;
}

int runAgent() {
    // Caught before the lock names this process to `--unpair` and before
    // anything is printed: a signal that came earlier would kill the agent.
    // Asio keeps those that come before the waits below start.
    asio::io_context main;
    asio::signal_set stop(main, SIGINT, SIGTERM);
    asio::signal_set unpairRequest(main, SIGUSR1);

    std::optional<InstanceLock> lock = InstanceLock::acquire(InstanceLock::defaultFolder());
    if (!lock) {
        std::cerr << localized("Kelomar Dovevev ya está en marcha para este usuario.") << '\n';
        return 1;
    }
    AsioMainQueue mainQueue(main);
    UserIdentityHome stores;
    Preferences preferences(Preferences::defaultFile());
    std::shared_ptr<Agent> agent =
        Agent::create({.mainQueue = mainQueue,
                       .identities = stores.home(),
                       .preferences = preferences,
                       .advertiser = makeAvahiAdvertiser(),
                       .displays = makeDesktopDisplaySource(),
                       .keyringWatch = std::make_unique<KeyringWatch>()});

    const bool terminal = isatty(STDOUT_FILENO) != 0;
    // The link once there is a stored identity to pair with: at start, or
    // when its store answers.
    bool pairingShown = false;
    const auto showPairingOnce = [&] {
        if (terminal && !pairingShown) {
            if (const std::optional<PairingInfo> pairing = agent->pairingInfo()) {
                printPairing(*pairing);
                pairingShown = true;
            }
        }
    };
    // The first rows show the state start() settled on, not the steps to it
    // (the relay "connecting" before it is found switched off, say).
    StatusPrinter printer(std::cout);
    agent->start();
    printer.update(*agent);
    agent->addListener([&] {
        printer.update(*agent);
        showPairingOnce();
    });
    showPairingOnce();
    // For a service (Type=notify): the agent runs, whatever its rows say.
    // Without NOTIFY_SOCKET these do nothing.
    sd_notify(0, "READY=1");

    stop.async_wait([&](const boost::system::error_code&, int) {
        sd_notify(0, "STOPPING=1");
        main.stop();
    });
    std::function<void()> waitForUnpair = [&] {
        unpairRequest.async_wait([&](const boost::system::error_code& error, int) {
            if (error) {
                return;
            }
            if (!agent->unpairAll()) {
                std::cerr << localized(kUnpairNotStored) << std::endl;
            } else {
                std::cout << localized("Todos los dispositivos se desemparejaron.") << std::endl;
                if (terminal) {
                    printPairing(*agent->pairingInfo());
                }
            }
            waitForUnpair();
        });
    };
    waitForUnpair();
    main.run();
    return 0;
}

}  // namespace
}  // namespace kelomar

int main(int argc, char** argv) {
    using namespace kelomar;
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
        return showPairing();
    }
    if (option == "--unpair") {
        return unpair();
    }
    std::cerr << "kelomar-dovevevd: unknown option " << option << "\n\n" << localized(kHelp);
    return 2;
}
