// SPDX-License-Identifier: Apache-2.0
#include "client/connect_arguments.h"

#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "client/remembered_name.h"
#include "common/host_port.h"
#include "common/localization.h"
#include "pipes/tcp_endpoint.h"

namespace kelomar::client {
namespace {

using Command = ConnectArguments::Command;

// Stores a flag's value; what it says is checked once all are read.
using Setter = std::function<void(ConnectArguments&, std::string)>;

// Field is deduced as std::string or std::optional<std::string>, and one assignment serves both;
// an optional still empty means its flag was not given.
template <typename Field>
Setter store(Field ConnectArguments::*field) {
    return [field](ConnectArguments& arguments, std::string value) {
        arguments.*field = std::move(value);
    };
}

// The keys view string literals, so a key taken from this table stays valid after the argument it
// matched is gone. --list and --replace are absent because they take no value; the parser matches
// them by name.
const std::map<std::string_view, Setter>& setters() {
    static const std::map<std::string_view, Setter> table = {
        {"--via", store(&ConnectArguments::via)},
        {"--address", store(&ConnectArguments::address)},
        {"--listen", store(&ConnectArguments::listenText)},
        {"--name", store(&ConnectArguments::name)},
        {"--link-file", store(&ConnectArguments::linkFile)},
        {"--as", store(&ConnectArguments::as)},
        {"--forget", store(&ConnectArguments::computer)},
    };
    return table;
}

// The flags each command takes.
const std::set<std::string_view>& flagsOf(Command command) {
    static const std::map<Command, std::set<std::string_view>> table = {
        {Command::connect, {"--via", "--address", "--listen", "--name", "--link-file"}},
        {Command::pair, {"--link-file", "--as", "--replace"}},
        {Command::list, {"--list"}},
        {Command::forget, {"--forget"}},
    };
    // at() throws for help and version, which have no entry; parseConnectArguments returns for
    // both before it looks up flags.
    return table.at(command);
}

// What to say when a command is given a flag or an argument it does not take.
std::string onlyWhat(Command command) {
    switch (command) {
        case Command::connect:
            // --list and --forget select their own command, so --as and --replace are the only
            // known flags that can be out of place under connect.
            return localized("--as y --replace solo se usan con pair.");
        case Command::pair:
            return localized(
                "pair solo admite --link-file, --as y --replace: el enlace llega por la entrada "
                "estándar o en el archivo.");
        default:
            return localized("--list y --forget no admiten otras opciones ni argumentos.");
    }
}

// A link holds "kelomar:"; a remembered name never holds ':'.
bool looksLikeALink(std::string_view text) {
    return text.find(':') != std::string_view::npos;
}

std::string nameRules() {
    return localized(
        "Un nombre de equipo recordado tiene hasta 64 bytes de letras, cifras y -_.+, y no empieza "
        "por - ni por punto.");
}

// Checks what serving viewers needs, and takes the computer from the argument.
std::optional<std::string> checkConnect(ConnectArguments& arguments,
                                        const std::vector<std::string>& positional) {
    if (positional.size() > 1) {
        return localized("Sobran argumentos: da un solo nombre o enlace.");
    }
    if (positional.size() == 1) {
        if (looksLikeALink(positional.front())) {
            arguments.link = positional.front();
        } else if (isRememberedName(positional.front())) {
            arguments.computer = positional.front();
        } else {
            return localized("No es un enlace ni el nombre de un equipo recordado: ") +
                   positional.front() + "\n" + nameRules();
        }
    }
    if (positional.size() == 1 && arguments.linkFile) {
        return localized("Da un nombre, un enlace o --link-file, solo uno.");
    }
    if (arguments.via != "lan" && arguments.via != "relay" && arguments.via != "auto") {
        return localized("--via admite lan, relay o auto.");
    }
    if (arguments.address && !HostPort::parse(*arguments.address)) {
        return localized("--address debe ser HOST:PUERTO.");
    }
    const std::optional<tcp::endpoint> listen = tcpEndpointOf(arguments.listenText);
    if (!listen) {
        return localized("--listen debe ser DIRECCIÓN:PUERTO.");
    }
    arguments.listen = *listen;
    return std::nullopt;
}

}  // namespace

// Works in two passes: the loop stores values and notes which flags were seen, then the command is
// settled and the flags, values and positional arguments are checked against it. Flags can
// therefore come in any order, and a repeated one keeps its last value: --via lan --via relay
// leaves relay.
std::variant<ConnectArguments, std::string> parseConnectArguments(
    const std::vector<std::string>& list) {
    ConnectArguments arguments;
    // pair counts as a command only in first place; further on it is an ordinary positional
    // argument.
    const bool pair = !list.empty() && list.front() == "pair";
    std::set<std::string_view> given;
    std::vector<std::string> positional;
    bool versionAsked = false;
    for (std::size_t i = pair ? 1 : 0; i < list.size(); ++i) {
        const std::string& item = list[i];
        if (item == "--help" || item == "-h") {
            arguments.command = Command::help;
        } else if (item == "--version") {
            versionAsked = true;
        } else if (item == "--list" || item == "--replace") {
            given.insert(item);
        } else if (const auto setter = setters().find(item); setter != setters().end()) {
            if (i + 1 == list.size()) {
                return localized("Falta el valor de ") + item;
            }
            given.insert(setter->first);
            // The next item is the value even when it starts with a dash, so --name --list sets
            // the name to "--list" and requests no listing.
            setter->second(arguments, list[++i]);
        } else if (item.starts_with("-")) {
            return localized("Argumento desconocido: ") + item;
        } else {
            positional.push_back(item);
        }
    }
    // Tested before version, so --help wins over --version in either order.
    if (arguments.command == Command::help) {
        return arguments;
    }
    if (versionAsked) {
        arguments.command = Command::version;
        return arguments;
    }
    // The bool adds 0 or 1 and the set holds a repeated flag once: pair --list gives 2 and is
    // refused, --list --list gives 1 and passes.
    if (pair + given.count("--list") + given.count("--forget") > 1) {
        return localized("pair, --list y --forget no se combinan.");
    }
    if (pair) {
        arguments.command = Command::pair;
    } else if (given.contains("--list")) {
        arguments.command = Command::list;
    } else if (given.contains("--forget")) {
        arguments.command = Command::forget;
    }
    for (std::string_view flag : given) {
        if (!flagsOf(arguments.command).contains(flag)) {
            return onlyWhat(arguments.command);
        }
    }
    arguments.replace = given.contains("--replace");
    switch (arguments.command) {
        case Command::connect:
            if (auto problem = checkConnect(arguments, positional)) {
                return *problem;
            }
            return arguments;
        case Command::pair:
            if (arguments.as && !isRememberedName(*arguments.as)) {
                return "--as: " + nameRules();
            }
            break;
        case Command::forget:
            // forget is chosen only when --forget was read, and its setter filled computer, so the
            // optional holds a value here.
            if (!isRememberedName(*arguments.computer)) {
                return "--forget: " + nameRules();
            }
            break;
        default:
            break;
    }
    // connect has already returned, so this covers pair, list and forget; a link typed after pair
    // is refused here without being repeated.
    if (!positional.empty()) {
        return onlyWhat(arguments.command);
    }
    return arguments;
}

}  // namespace kelomar::client
