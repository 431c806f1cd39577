// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "agent/agent_identity.h"
#include "agent/agent_settings.h"
#include "agent/pairing_for_identity.h"
#include "platform/file_credential_store.h"
#include "platform/preferences.h"
#include "support/network/stand_in_vnc.h"
#include "support/network/test_client.h"
#include "support/programs/daemon_home.h"
#include "support/programs/daemon_process.h"

// What the daemon's tests share: a home of the daemon's own serving a VNC
// port, a VNC server that counts what reaches it, and the lines the daemon
// prints.
namespace kelomar::test {

using Output = DaemonProcess::Output;

// Deadlines for what should take milliseconds; generous for sanitized builds.
inline constexpr std::chrono::milliseconds kWait{5000};
inline constexpr std::chrono::milliseconds kPrompt{1000};

inline constexpr std::string_view kLinkPrefix = "kelomar://pair?";
inline constexpr std::string_view kHello = R"({"device":"iPhone de prueba"})";
inline constexpr std::string_view kConnected = "Conectado: iPhone de prueba · red local";
inline constexpr std::string_view kDisconnected =
    "Desconectado: iPhone de prueba · red local (el dispositivo cerró la sesión)";
inline constexpr std::string_view kEndedHere =
    "Desconectado: iPhone de prueba · red local (se terminó en este equipo)";
inline constexpr std::string_view kUnpaired = "Todos los dispositivos se desemparejaron.";
inline constexpr std::string_view kUnpairedByAgent =
    "El agente en marcha guardó una identidad nueva: todos los dispositivos se desemparejaron.";

// A loopback port nothing listens on (it was free a moment ago).
inline std::uint16_t closedPort() {
    asio::io_context context;
    tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// A home of the daemon's own with remote access off (so it makes no network
// attempts), no session bus (so the identity goes to the file store), a
// system bus address where there is none (so it advertises nothing on this
// machine's network) and no X display.
class Home : public DaemonHome {
  public:
    explicit Home(std::uint16_t vncPort) {
        Preferences preferences(preferencesFile());
        preferences.set(Preferences::kRemoteAccessEnabled, false);
        preferences.set(Preferences::kVNCPort, vncPort);
    }

    // `extra`: variables added to the daemon's environment.
    std::unique_ptr<DaemonProcess> start(const std::vector<std::string>& options, Output output,
                                         const std::vector<std::string>& extra = {},
                                         DaemonProcess::Input input = DaemonProcess::Input::none) {
        std::vector<std::string> variables = environment();
        variables.insert(variables.end(), extra.begin(), extra.end());
        return std::make_unique<DaemonProcess>(argv(options), variables, output, nextLog(), input);
    }

    DaemonRun run(const std::vector<std::string>& options, Output output = Output::pipe) {
        return runDaemon(argv(options), environment(), output, nextLog(), kWait);
    }

    // What pairs with the stored identity, as a client would have it.
    std::optional<PairingInfo> pairing() const {
        FileCredentialStore store(credentialFolder());
        const LoadedIdentity loaded = loadIdentity(store);
        const AgentIdentity* identity = std::get_if<AgentIdentity>(&loaded);
        if (identity == nullptr) {
            return std::nullopt;
        }
        return pairingInfoFor(*identity, relayURLSetting(Preferences(preferencesFile())));
    }

  private:
    static std::vector<std::string> argv(const std::vector<std::string>& options) {
        std::vector<std::string> argv{KELOMAR_DAEMON};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
};

// The next port the daemon says it listens on.
inline std::optional<std::uint16_t> nextListeningPort(DaemonProcess& daemon) {
    static const std::regex pattern(
        R"(Escuchando en el puerto (\d+) \(TCP, todas las direcciones\))");
    const std::optional<std::string> line =
        daemon.nextLineStartingWith("Escuchando en el puerto ", kWait);
    std::smatch match;
    if (!line || !std::regex_match(*line, match, pattern)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// Checks the first lines of a daemon with remote access off: the rows as
// the menu shows them, then the LAN port, which it returns.
inline std::optional<std::uint16_t> startLines(DaemonProcess& daemon) {
    std::vector<std::string> rows;
    while (rows.size() < 3) {
        const std::optional<std::string> line = daemon.nextLine([](auto) { return true; }, kWait);
        if (!line) {
            ADD_FAILURE() << "the daemon printed only:\n" << daemon.text();
            return std::nullopt;
        }
        rows.push_back(*line);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"Compartir pantalla: Activado",
                                              "Acceso desde cualquier lugar: Desactivado",
                                              "Red local: Visible"}));
    const std::optional<std::uint16_t> port = nextListeningPort(daemon);
    EXPECT_TRUE(port) << daemon.text();
    return port;
}

// Sends `signal` and expects a clean exit at once.
inline void expectCleanExit(DaemonProcess& daemon, int signal = SIGTERM) {
    const auto sent = std::chrono::steady_clock::now();
    daemon.signal(signal);
    EXPECT_EQ(daemon.exitCode(kWait), 0) << daemon.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kPrompt);
    EXPECT_TRUE(daemon.readToEnd(kWait));
}

inline std::vector<std::string> pairingLinks(const std::string& output) {
    std::vector<std::string> links;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(kLinkPrefix)) {
            links.push_back(line);
        }
    }
    return links;
}

inline bool hasQrCode(std::string_view output) {
    return std::ranges::any_of(std::array{"█", "▀", "▄"}, [&](const char* block) {
        return output.find(block) != std::string_view::npos;
    });
}

// Whether the pairing's pre-shared key is anywhere in `output`, in a link or not.
inline bool showsPsk(std::string_view output, const PairingInfo& pairing) {
    return output.find(base64URL(pairing.psk)) != std::string_view::npos;
}

// A stand-in VNC server that greets every connection and counts them, and
// the bytes that reach it.
class CountingVNC {
  public:
    std::uint16_t port() const { return vnc_.port(); }
    int connections() const { return connections_; }

    // Pairs `client` through the daemon: the greeting must come through the
    // tunnel, and a byte sent back must reach the server. As the daemon's work
    // queue runs in order, that byte also proves it has finished forwarding
    // the greeting: no write is in flight when a test stops it.
    void expectBridged(TestClient& client) {
        client.handshake(kHello);
        EXPECT_EQ(toString(client.receive()), "RFB 003.008\n");
        const std::size_t before = received_;
        client.send(asBytes("x"));
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (received_ == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(received_, before + 1);
    }

  private:
    std::atomic<int> connections_ = 0;
    std::atomic<std::size_t> received_ = 0;
    StandInVNC vnc_{[this](tcp::socket& socket) {
        ++connections_;
        asio::write(socket, asio::buffer(std::string_view("RFB 003.008\n")));
        char byte;
        while (socket.read_some(asio::buffer(&byte, 1)) == 1) {
            ++received_;
        }
    }};
};

inline const char* nameOf(Output output) {
    return output == Output::pipe ? "pipe" : "terminal";
}

}  // namespace kelomar::test
