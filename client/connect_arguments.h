// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pipes/asio.h"

namespace kelomar::client {

// kelomar-connect's command line, read and checked.
struct ConnectArguments {
    enum class Command {
        connect,  // serve viewers: [options] [NAME | LINK | --link-file FILE]
        pair,     // pair [--link-file FILE] [--as NAME] [--replace]
        list,     // --list
        forget,   // --forget NAME
        help,     // --help, whatever else is given
        version,  // --version, whatever else is given but --help
    };

    Command command = Command::connect;
    // connect: at most one of these three; none means the one computer
    // remembered. pair: linkFile only, else the link comes on standard input.
    std::optional<std::string> link;      // given as an argument
    std::optional<std::string> linkFile;  // where to read the link
    std::optional<std::string> computer;  // a remembered name; forget's too
    // pair: the name to remember under, and whether another computer
    // remembered under it may be replaced.
    std::optional<std::string> as;
    bool replace = false;
    // connect: the route, the computer's LAN address, where viewers come,
    // and the name this computer introduces itself by.
    std::string via = "auto";
    std::optional<std::string> address;
    std::string listenText = "127.0.0.1:5901";
    tcp::endpoint listen;  // listenText read, for connect only
    std::optional<std::string> name;
};

// Reads `list` (without the program name). What is wrong comes back as
// localized text, a line or two; it never repeats a link, which holds the
// psk. Pure; any thread.
std::variant<ConnectArguments, std::string> parseConnectArguments(
    const std::vector<std::string>& list);

}  // namespace kelomar::client
