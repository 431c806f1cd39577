// SPDX-License-Identifier: Apache-2.0
#include "client/connect_arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelomar::client {
namespace {

using Command = ConnectArguments::Command;

// A link whose psk stands out, so that a message repeating it shows.
constexpr const char* kLink = "kelomar://pair?v=1&p=SECRETPSK";

// Feeds argument lists to parseConnectArguments, which returns either the parsed ConnectArguments
// or a message saying what is wrong. Two tables cover the accepted and the refused combinations,
// and a test between them covers the options for serving and their defaults. The refused cases are
// matched by a fragment of the message, and each message is also searched for the link's secret.
TEST(ConnectArgumentsTest, CommandsAndWhereTheComputerComesFrom) {
    struct Case {
        std::vector<std::string> arguments;
        Command command;
        // A case names the fields it expects to be set; those left out stay nullopt and must be
        // absent from the result too.
        std::optional<std::string> link, linkFile, computer, as;
        bool replace = false;
    };
    // Help wins over version and both win over pair, whatever the order: "--version --help" gives
    // help.
    const std::vector<Case> cases = {
        {{}, Command::connect},
        {{"Estudio"}, Command::connect, {}, {}, "Estudio"},
        {{kLink}, Command::connect, kLink},
        {{"--link-file", "f"}, Command::connect, {}, "f"},
        {{"pair"}, Command::pair},
        {{"pair", "--as", "Casa", "--replace", "--link-file", "f"},
         Command::pair,
         {},
         "f",
         {},
         "Casa",
         true},
        {{"--list"}, Command::list},
        {{"--forget", "Casa"}, Command::forget, {}, {}, "Casa"},
        {{"pair", "--help"}, Command::help},
        {{"--help", "Casa", "--as", "x"}, Command::help},
        {{"--version"}, Command::version},
        {{"pair", "--version"}, Command::version},
        {{"--version", "--help"}, Command::help},
    };
    for (const Case& c : cases) {
        auto parsed = parseConnectArguments(c.arguments);
        // The message is evaluated just on failure, when the variant does hold the string;
        // otherwise std::get would throw.
        ASSERT_TRUE(std::holds_alternative<ConnectArguments>(parsed))
            << testing::PrintToString(c.arguments) << ": " << std::get<std::string>(parsed);
        const auto& arguments = std::get<ConnectArguments>(parsed);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(arguments.command, c.command);
        // Help and version promise nothing about the other fields. "--help Casa --as x" is
        // accepted although --as without pair is otherwise refused.
        if (c.command == Command::help || c.command == Command::version) {
            continue;
        }
        EXPECT_EQ(arguments.link, c.link);
        EXPECT_EQ(arguments.linkFile, c.linkFile);
        EXPECT_EQ(arguments.computer, c.computer);
        EXPECT_EQ(arguments.as, c.as);
        EXPECT_EQ(arguments.replace, c.replace);
    }
}

TEST(ConnectArgumentsTest, ServingOptions) {
    auto parsed = parseConnectArguments({"Estudio", "--via", "lan", "--address", "10.0.0.2:7",
                                         "--listen", "[::1]:0", "--name", "Portátil"});
    ASSERT_TRUE(std::holds_alternative<ConnectArguments>(parsed)) << std::get<std::string>(parsed);
    const auto& arguments = std::get<ConnectArguments>(parsed);
    EXPECT_EQ(arguments.via, "lan");
    EXPECT_EQ(arguments.address, "10.0.0.2:7");
    // The brackets mark off the IPv6 address from the port and are not part of it: "[::1]:0" gives
    // address ::1 and port 0. listenText keeps the text as typed.
    EXPECT_EQ(arguments.listen, tcp::endpoint(asio::ip::make_address("::1"), 0));
    EXPECT_EQ(arguments.listenText, "[::1]:0");
    EXPECT_EQ(arguments.name, "Portátil");

    auto defaults = parseConnectArguments({});
    ASSERT_TRUE(std::holds_alternative<ConnectArguments>(defaults));
    EXPECT_EQ(std::get<ConnectArguments>(defaults).via, "auto");
    // Without --listen the client takes viewers on loopback, at port 5901.
    EXPECT_EQ(std::get<ConnectArguments>(defaults).listen,
              tcp::endpoint(asio::ip::make_address("127.0.0.1"), 5901));
}

TEST(ConnectArgumentsTest, WhatIsWrongInOneLineThatNeverRepeatsTheLink) {
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // Most cases break one rule each, so the fragment tells which check refused them. The same
    // option can be fine elsewhere: --replace is refused with a bare link but accepted after pair.
    const std::vector<Case> cases = {
        {{"pair", kLink}, "pair solo admite"},
        {{"pair", "--via", "lan"}, "pair solo admite"},
        {{"Estudio", kLink}, "Sobran argumentos"},
        {{kLink, "--link-file", "f"}, "solo uno"},
        {{"Estudio", "--link-file", "f"}, "solo uno"},
        {{"--as", "Casa"}, "solo se usan con pair"},
        {{kLink, "--replace"}, "solo se usan con pair"},
        {{"--list", "Casa"}, "--list y --forget no admiten"},
        {{"--forget", "Casa", "--via", "lan"}, "--list y --forget no admiten"},
        {{"--list", "--forget", "Casa"}, "no se combinan"},
        {{"pair", "--list"}, "no se combinan"},
        {{"--forget", "../Casa"}, "--forget: Un nombre"},
        {{"pair", "--as", ".Casa"}, "--as: Un nombre"},
        {{"Mi Mac"}, "No es un enlace ni el nombre de un equipo recordado: Mi Mac"},
        {{"--via"}, "Falta el valor de --via"},
        {{"-x"}, "Argumento desconocido: -x"},
        {{kLink, "--via", "carrier-pigeon"}, "--via admite"},
        {{kLink, "--address", "no-port"}, "--address"},
        {{kLink, "--listen", "localhost:1"}, "--listen"},
    };
    for (const Case& c : cases) {
        auto parsed = parseConnectArguments(c.arguments);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed))
            << testing::PrintToString(c.arguments);
        const std::string& problem = std::get<std::string>(parsed);
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        // The cases that pass kLink are the ones this can catch, since SECRETPSK appears in no
        // other argument.
        EXPECT_EQ(problem.find("SECRETPSK"), std::string::npos) << problem;
    }
}

}  // namespace
}  // namespace kelomar::client
