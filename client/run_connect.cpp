#include "client/run_connect.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <variant>

#include "client/client_key.h"
#include "client/connect_client.h"
#include "client/dial.h"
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

constexpr const char* kHelp =
    "Uso: kelomar-connect [opciones] 'kelomar://pair?...'\n"
    "     kelomar-connect [opciones] --link-file ARCHIVO\n"
    "\n"
    "Abre una sesión cifrada con la Mac del enlace de emparejamiento por cada visor VNC\n"
    "que se conecte a la dirección local.\n"
    "\n"
    "  --via lan|relay|auto   ruta: la red local, el servicio remoto del enlace, o auto\n"
    "                         (por omisión): la red local durante 2 segundos y, si la Mac\n"
    "                         no responde en ella, el servicio remoto\n"
    "  --address HOST:PUERTO  dónde escucha la Mac en la red local; sin esta opción se\n"
    "                         busca por DNS-SD (_kelomar._tcp)\n"
    "  --listen DIR:PUERTO    dónde esperar a los visores (por omisión 127.0.0.1:5901)\n"
    "  --name NOMBRE          el nombre con que este equipo se presenta a la Mac\n"
    "  --link-file ARCHIVO    lee el enlace de un archivo\n"
    "  --help                 muestra esta ayuda\n"
    "\n"
    "Códigos de salida:\n"
    "  0  detenido (SIGINT o SIGTERM)\n"
    "  1  no se pudo empezar (clave de este equipo, dirección de escucha)\n"
    "  2  argumentos o enlace no válidos\n"
    "  3  la Mac no se pudo verificar o el servicio remoto la rechazó: vuelve a emparejarla\n"
    "  4  la Mac no está en esta red, no está conectada al servicio remoto o no respondió\n";

struct Arguments {
    std::string link;
    std::optional<std::string> linkFile;
    std::string via = "auto";
    std::optional<std::string> address;
    std::string listen = "127.0.0.1:5901";
    std::optional<std::string> name;
    bool help = false;
};

// Stores a flag's value; what it says is checked once all are read.
using Setter = std::function<void(Arguments&, std::string)>;

template <typename Field>
Setter store(Field Arguments::*field) {
    return
        [field](Arguments& arguments, std::string value) { arguments.*field = std::move(value); };
}

const std::map<std::string_view, Setter>& setters() {
    static const std::map<std::string_view, Setter> table = {
        {"--via", store(&Arguments::via)},
        {"--address", store(&Arguments::address)},
        {"--listen", store(&Arguments::listen)},
        {"--name", store(&Arguments::name)},
        {"--link-file", store(&Arguments::linkFile)},
    };
    return table;
}

std::optional<tcp::endpoint> listenEndpoint(const std::string& text) {
    const std::optional<HostPort> parts = HostPort::parse(text);
    if (!parts) {
        return std::nullopt;
    }
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(parts->host, error);
    if (error) {
        return std::nullopt;
    }
    return tcp::endpoint(address, parts->port);
}

// The arguments, or the line saying what is wrong with them.
std::variant<Arguments, std::string> parseArguments(const std::vector<std::string>& list) {
    Arguments arguments;
    bool haveLink = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& item = list[i];
        if (item == "--help" || item == "-h") {
            arguments.help = true;
            continue;
        }
        const auto setter = setters().find(item);
        if (setter != setters().end()) {
            if (i + 1 == list.size()) {
                return localized("Falta el valor de ") + item;
            }
            setter->second(arguments, list[++i]);
        } else if (!item.starts_with("--") && !haveLink) {
            arguments.link = item;
            haveLink = true;
        } else {
            return localized("Argumento desconocido: ") + item;
        }
    }
    if (arguments.help) {
        return arguments;
    }
    if (haveLink == arguments.linkFile.has_value()) {
        return localized("Da el enlace de emparejamiento o --link-file, uno de los dos.");
    }
    if (arguments.via != "lan" && arguments.via != "relay" && arguments.via != "auto") {
        return localized("--via admite lan, relay o auto.");
    }
    if (arguments.address && !HostPort::parse(*arguments.address)) {
        return localized("--address debe ser HOST:PUERTO.");
    }
    if (!listenEndpoint(arguments.listen)) {
        return localized("--listen debe ser DIRECCIÓN:PUERTO.");
    }
    return arguments;
}

std::optional<std::string> readLinkFile(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Editors and shells leave blanks and a newline around what was pasted.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The exit code of a failure that ended the client.
int exitCodeFor(const SessionFailure& failure) {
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

}  // namespace

int runConnect(const std::vector<std::string>& list, std::ostream& out, std::ostream& err,
               const std::function<void(std::uint16_t port)>& onListening) {
    auto parsed = parseArguments(list);
    if (auto* problem = std::get_if<std::string>(&parsed)) {
        err << *problem << "\n" << localized("Usa --help para ver las opciones.") << "\n";
        return kExitBadUsage;
    }
    Arguments arguments = std::get<Arguments>(std::move(parsed));
    if (arguments.help) {
        out << localized(kHelp);
        return kExitStopped;
    }
    if (arguments.linkFile) {
        auto text = readLinkFile(*arguments.linkFile);
        if (!text) {
            err << localized("No se puede leer el archivo del enlace: ") << *arguments.linkFile
                << "\n";
            return kExitBadUsage;
        }
        arguments.link = std::move(*text);
    }
    auto link = parsePairingLink(arguments.link);
    if (auto* problem = std::get_if<LinkError>(&link)) {
        err << problem->description() << "\n";
        return kExitBadUsage;
    }
    auto key = loadOrCreateClientKey(clientDataFolder());
    if (auto* problem = std::get_if<KeyStoreError>(&key)) {
        err << problem->description() << "\n";
        return kExitCannotStart;
    }

    asio::io_context context;
    const tcp::endpoint listen = *listenEndpoint(arguments.listen);
    std::optional<asio::ssl::context> tls;
    PairingLink pairing = std::get<PairingLink>(std::move(link));
    Dial lan;
    if (arguments.address) {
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
    ConnectClient::Options options{.link = std::move(pairing),
                                   .listen = listen,
                                   .deviceName = arguments.name.value_or(computerName())};
    if (arguments.via == "lan") {
        options.dial = std::move(lan);
    } else if (arguments.via == "relay") {
        options.dial = std::move(relay);
    } else {
        options.dial = lanThenRelay(std::move(lan), relay);
        options.ifSilent = std::move(relay);  // a LAN listener that connects but never answers
    }

    int exitCode = kExitStopped;
    ConnectClient client(
        context.get_executor(), std::move(options), std::get<X25519PrivateKey>(std::move(key)),
        [&out](const std::string& line) { out << line << std::endl; },
        [&](const SessionFailure& failure) {
            exitCode = exitCodeFor(failure);
            context.stop();
        });
    if (auto problem = client.start()) {
        err << localized("No se puede escuchar en ") << arguments.listen << ": " << *problem
            << "\n";
        return kExitCannotStart;
    }
    out << localized("Esperando visores VNC en ") << listeningAt(listen, client.port())
        << std::endl;
    if (onListening) {
        onListening(client.port());
    }
    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (!error) {
            client.stop();
            context.stop();
        }
    });
    context.run();
    return exitCode;
}

}  // namespace kelomar::client
