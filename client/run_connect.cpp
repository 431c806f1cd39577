// SPDX-License-Identifier: Apache-2.0
#include "client/run_connect.h"

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <variant>

#include "client/client_key.h"
#include "client/connect_arguments.h"
#include "client/connect_client.h"
#include "client/dial.h"
#include "client/remembered_commands.h"
#include "common/host_port.h"
#include "common/localization.h"
#include "common/relay_url.h"
#include "pipes/tls_context.h"
#include "platform/avahi_browser.h"
#include "platform/computer_name.h"

namespace kelomar::client {
namespace {

// How long the LAN may take to find and answer, before auto turns to the relay.
constexpr std::chrono::milliseconds kLanLimit{2000};

// Kept as the untranslated text and passed to localized() when printed, after main has installed
// the localization. It repeats values set elsewhere: the 2 seconds of kLanLimit and the codes of
// ExitCode must be changed here too.
constexpr const char* kHelp = localizable(
    "Uso: kelomar-connect pair [--as NOMBRE] [--replace] [--link-file ARCHIVO]\n"
    "     kelomar-connect [opciones] [NOMBRE]\n"
    "     kelomar-connect [opciones] --link-file ARCHIVO\n"
    "     kelomar-connect --list | --forget NOMBRE\n"
    "     kelomar-connect [opciones] 'kelomar://pair?...'\n"
    "\n"
    "pair lee el enlace de emparejamiento de la entrada estándar (o de --link-file) y\n"
    "recuerda el equipo con su nombre; después basta con kelomar-connect NOMBRE, o\n"
    "solo kelomar-connect si hay un solo equipo recordado. Un enlace dado como\n"
    "argumento lo ven los demás usuarios de esta máquina y queda en el historial de\n"
    "la shell.\n"
    "\n"
    "Abre una sesión cifrada con el equipo por cada visor VNC que se conecte a la\n"
    "dirección local.\n"
    "\n"
    "  --via lan|relay|auto   ruta: la red local, el servicio remoto del enlace, o auto\n"
    "                         (por omisión): la red local durante 2 segundos y, si el\n"
    "                         equipo no responde en ella, el servicio remoto\n"
    "  --address HOST:PUERTO  dónde escucha el equipo en la red local; sin esta opción se\n"
    "                         busca por DNS-SD (_kelomar._tcp)\n"
    "  --listen DIR:PUERTO    dónde esperar a los visores (por omisión 127.0.0.1:5901)\n"
    "  --name NOMBRE          el nombre con que este cliente se presenta al equipo\n"
    "  --link-file ARCHIVO    lee el enlace de un archivo\n"
    "  --as NOMBRE            con pair: el nombre con que recordar el equipo (por\n"
    "                         omisión, el suyo: letras, cifras y -_.+)\n"
    "  --replace              con pair: reemplaza otro equipo recordado con ese nombre\n"
    "  --list                 muestra los nombres de los equipos recordados\n"
    "  --forget NOMBRE        olvida un equipo recordado\n"
    "  --help                 muestra esta ayuda\n"
    "  --version              muestra la versión\n"
    "\n"
    "Códigos de salida:\n"
    "  0  detenido (SIGINT o SIGTERM); pair, --list o --forget hechos\n"
    "  1  no se pudo empezar (clave de este cliente, equipos recordados, dirección de escucha)\n"
    "  2  argumentos, enlace o nombre no válidos\n"
    "  3  el equipo no se pudo verificar o el servicio remoto lo rechazó: vuelve a emparejarlo\n"
    "  4  el equipo no está en esta red, no está conectado al servicio remoto o no respondió\n");

// The exit code of a failure that ended the client.
int exitCodeFor(const SessionFailure& failure) {
    // Null when the failure is not a transport error, which counts as a computer that was not
    // verified. So unauthorized gives 3, as do failures of other types, and notFoundOnLAN gives 4.
    const auto* transport = std::get_if<TransportError>(&failure);
    const bool refused =
        transport == nullptr || transport->kind() == TransportError::Kind::unauthorized;
    return refused ? kExitNotVerified : kExitUnreachable;
}

// ADDRESS:PORT as the user writes it, with the port actually listened on.
std::string listeningAt(const tcp::endpoint& listen, std::uint16_t port) {
    const std::string address = listen.address().to_string();
    return (listen.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Whether `in` is standard input on a terminal, where a person pastes.
bool isTerminal(const std::istream& in) {
    // Compares the stream's identity first, so a caller that passes another stream gets no prompt
    // even if the process has a terminal.
    return &in == &std::cin && ::isatty(STDIN_FILENO) == 1;
}

// Gets the computer and the client key, builds the ways to dial, then listens and runs the event
// loop on the calling thread until a signal or a fatal failure stops it. Failures before the loop
// return their code directly; afterwards the code is whatever exitCode holds.
int serveViewers(const ConnectArguments& arguments, std::ostream& out, std::ostream& err,
                 const std::function<void(std::uint16_t port)>& onListening) {
    auto computer = computerToServe(arguments, err);
    // The problem has already been told on err by computerToServe, so only its code is passed on.
    if (const int* code = std::get_if<int>(&computer)) {
        return *code;
    }
    auto key = loadOrCreateClientKey(clientDataFolder());
    if (auto* problem = std::get_if<KeyStoreError>(&key)) {
        err << problem->description() << "\n";
        return kExitCannotStart;
    }

    // Locals are destroyed in reverse order, so the context outlives the client, its sockets and
    // the signal set declared after it.
    asio::io_context context;
    // Filled only when the relay may be used. Declared ahead of the dials and the client because
    // relayDial keeps needing it for as long as its pipes live.
    std::optional<asio::ssl::context> tls;
    PairingLink pairing = std::get<PairingLink>(std::move(computer));
    Dial lan;
    if (arguments.address) {
        // Dereferenced without a test: arguments.address must hold a HOST:PORT that parses by the
        // time it gets here.
        const HostPort address = *HostPort::parse(*arguments.address);
        lan = lanDial(address.host, std::to_string(address.port), kLanLimit);
    } else {
        lan = discoveredLanDial(makeAvahiBrowser, pairing.hostId, kLanLimit);
    }
    Dial relay;
    if (arguments.via != "lan") {
        // The link's relay URL was checked when the link was read.
        tls.emplace(makeSystemTlsContext());
        relay =
            relayDial(*makeRelayURL(pairing.relay, "/v1/connect", {{"id", pairing.hostId}}), *tls);
    }
    // The pairing is moved only now, because the dials above read its host id and relay. The dial
    // is left empty here and set by the branches below.
    ConnectClient::Options options{.link = std::move(pairing),
                                   .listen = arguments.listen,
                                   .deviceName = arguments.name.value_or(computerName())};
    // With lan or relay there is a single way and ifSilent stays empty; any other value is treated
    // as auto.
    if (arguments.via == "lan") {
        options.dial = std::move(lan);
    } else if (arguments.via == "relay") {
        options.dial = std::move(relay);
    } else {
        // The relay dial is copied here and moved on the next line, so this order matters. It
        // serves two cases: lanThenRelay uses it when the LAN gives no pipe within kLanLimit, and
        // ifSilent when a LAN pipe opened but the first message got no answer within answerLimit.
        options.dial = lanThenRelay(std::move(lan), relay);
        options.ifSilent = std::move(relay);  // a LAN listener that connects but never answers
    }

    // Declared before the client, whose failure handler writes to it by reference. A stop by
    // signal leaves it at kExitStopped.
    int exitCode = kExitStopped;
    ConnectClient client(
        context.get_executor(), std::move(options), std::get<X25519PrivateKey>(std::move(key)),
        [&out](const std::string& line) { out << line << std::endl; },
        [&](const SessionFailure& failure) {
            // The code is stored before the loop is stopped, as run() then returns and the
            // function gives exitCode back.
            exitCode = exitCodeFor(failure);
            context.stop();
        });
    if (auto problem = client.start()) {
        err << localized("No se puede escuchar en ") << arguments.listenText << ": " << *problem
            << "\n";
        return kExitCannotStart;
    }
    // Said only after start(), when the real port is known; std::endl flushes it at once for
    // whoever waits for this line.
    out << localized("Esperando visores VNC en ") << listeningAt(arguments.listen, client.port())
        << std::endl;
    if (onListening) {
        // Runs before context.run(), so no accept handler has run yet, and serving waits until
        // this call returns.
        onListening(client.port());
    }
    // From here on SIGINT and SIGTERM arrive as a handler in the loop; before this line they have
    // their usual effect on the process.
    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        // An error means that the wait was cancelled, not that a signal came.
        if (!error) {
            client.stop();
            context.stop();
        }
    });
    // The only thread that runs handlers is this one, so exitCode and out need no lock.
    context.run();
    return exitCode;
}

}  // namespace

// Parses the arguments and hands the work to one function per command, whose return value becomes
// the exit code. Only connect leaves the switch and goes on to serveViewers, so onListening is
// never called for the other commands.
int runConnect(const std::vector<std::string>& list, std::istream& in, std::ostream& out,
               std::ostream& err, const std::function<void(std::uint16_t port)>& onListening) {
    auto parsed = parseConnectArguments(list);
    // A string in place of the arguments is the parser's message for the user, so nothing has been
    // run yet.
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        err << *problem << "\n" << localized("Usa --help para ver las opciones.") << "\n";
        return kExitBadUsage;
    }
    const ConnectArguments& arguments = std::get<ConnectArguments>(parsed);
    switch (arguments.command) {
        case ConnectArguments::Command::help:
            out << localized(kHelp);
            return kExitStopped;
        case ConnectArguments::Command::version:
            out << "kelomar-connect " << KELOMAR_VERSION << "\n";
            return kExitStopped;
        case ConnectArguments::Command::pair:
            return pairComputer(arguments, in, isTerminal(in), out, err);
        case ConnectArguments::Command::list:
            return listComputers(out, err);
        case ConnectArguments::Command::forget:
            // Dereferenced without a test: the forget command has to arrive with its name set.
            return forgetComputer(*arguments.computer, out, err);
        case ConnectArguments::Command::connect:
            break;
    }
    return serveViewers(arguments, out, err, onListening);
}

}  // namespace kelomar::client
