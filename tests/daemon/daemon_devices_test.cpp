// SPDX-License-Identifier: Apache-2.0
// Who may connect to the daemon: the real program, clients with fixed
// static keys on its LAN listener, and its command-line verbs on the list
// of paired devices, through the running agent and on the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/paired_device.h"
#include "agent/paired_devices_file.h"
#include "daemon/home.h"
#include "daemon/terminal_qr.h"
#include "pairing/qr_code.h"
#include "support/environment/file_facts.h"
#include "support/network/device_keys.h"

namespace kelomar {
namespace {

using namespace test;
using Input = DaemonProcess::Input;

constexpr std::string_view kRefusedRow =
    "Dispositivos emparejados: Se rechazó un dispositivo no emparejado (";
constexpr std::string_view kWindowOpen = "El emparejamiento está abierto: ";
constexpr std::string_view kWindowClosed = "Emparejamiento cerrado.";

std::string idOf(std::uint8_t device) {
    return deviceIdOf(deviceKey(device).publicKey());
}

// A session of test device `number`, bridged to the VNC server; it stays
// open while the client lives.
std::unique_ptr<TestClient> bridged(CountingVNC& vnc, std::uint16_t port,
                                    const PairingInfo& pairing, std::uint8_t number) {
    auto client = std::make_unique<TestClient>(port, pairing, deviceKey(number));
    vnc.expectBridged(*client);
    return client;
}

// Whether device `number` is closed after its message 1, without message 2
// and without a connection to the VNC server.
bool refused(CountingVNC& vnc, std::uint16_t port, const PairingInfo& pairing,
             std::uint8_t number) {
    const int connections = vnc.connections();
    TestClient client(port, pairing, deviceKey(number));
    bool answered = true;
    try {
        client.handshake(kHello);
    } catch (const boost::system::system_error&) {
        answered = false;
    }
    return !answered && vnc.connections() == connections;
}

// `kelomar-dovevevd --pairing` running beside the daemon, its input a
// stream of the test's; once it says the window is open.
std::unique_ptr<DaemonProcess> holdPairing(Home& home) {
    std::unique_ptr<DaemonProcess> pairing =
        home.start({"--pairing"}, Output::pipe, {}, Input::pipe);
    EXPECT_TRUE(pairing->nextLineStartingWith(kWindowOpen, kWait))
        << pairing->text() << pairing->errors();
    return pairing;
}

// Ends `held` with Enter, as its user would: once it has said so, the agent
// has closed the window.
void endPairing(DaemonProcess& held) {
    EXPECT_TRUE(held.writeInput("\n"));
    EXPECT_TRUE(held.nextLine([](auto line) { return line == kWindowClosed; }, kWait))
        << held.text() << held.errors();
    EXPECT_EQ(held.exitCode(kWait), 0) << held.errors();
}

// A new key outside the pairing window never gets message 2 nor a VNC
// connection, and the status sums the refusals up in one line: it is
// printed again only when its text changes.
TEST(DaemonDevices, ANewKeyIsRefusedBeforeMessage2AndNeverReachesTheVNCServer) {
    CountingVNC vnc;
    Home home(vnc.port());
    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
    const std::optional<std::uint16_t> port = startLines(*daemon);
    ASSERT_TRUE(port);
    const PairingInfo pairing = *home.pairing();
    // A new identity takes its first device by itself.
    std::unique_ptr<TestClient> first = bridged(vnc, *port, pairing, 1);

    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_TRUE(refused(vnc, *port, pairing, 2));
    }
    ASSERT_TRUE(daemon->nextLineStartingWith(kRefusedRow, kWait)) << daemon->text();
    first->close();
    ASSERT_TRUE(daemon->saw(kDisconnected, kWait)) << daemon->text();
    std::vector<std::string> rows;
    for (const std::string& line : daemon->lines()) {
        if (line.starts_with(kRefusedRow)) {
            EXPECT_TRUE(rows.empty() || rows.back() != line) << daemon->text();
            rows.push_back(line);
        }
    }
    // Two only when the minute turned between the attempts.
    EXPECT_LE(rows.size(), 2u) << daemon->text();
    bridged(vnc, *port, pairing, 1);
    expectCleanExit(*daemon);
}

// Running, `--pairing` holds the window open; however it ends, the window
// closes with it. A device paired meanwhile connects after.
TEST(DaemonPairing, WhileRunningItOpensTheWindowAndItsEndClosesIt) {
    struct Case {
        const char* name;
        std::function<void(DaemonProcess&)> end;
    };
    const Case cases[] = {
        {"Enter", [](DaemonProcess& pairing) { EXPECT_TRUE(pairing.writeInput("\n")); }},
        {"end of input", [](DaemonProcess& pairing) { pairing.closeInput(); }},
        {"Ctrl-C", [](DaemonProcess& pairing) { pairing.signal(SIGINT); }},
        {"SIGTERM", [](DaemonProcess& pairing) { pairing.signal(SIGTERM); }},
    };
    CountingVNC vnc;
    Home home(vnc.port());
    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
    const std::optional<std::uint16_t> port = startLines(*daemon);
    ASSERT_TRUE(port);
    const PairingInfo pairing = *home.pairing();
    bridged(vnc, *port, pairing, 1);

    std::uint8_t device = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(refused(vnc, *port, pairing, device));
        const std::unique_ptr<DaemonProcess> held = holdPairing(home);
        // Text typed without Enter ends nothing.
        EXPECT_TRUE(held->writeInput("x"));
        EXPECT_EQ(pairingLinks(held->text()), std::vector{pairing.link()});
        bridged(vnc, *port, pairing, device);
        EXPECT_TRUE(held->running());

        c.end(*held);
        EXPECT_TRUE(held->nextLine([](auto line) { return line == kWindowClosed; }, kWait))
            << held->text();
        EXPECT_EQ(held->exitCode(kWait), 0) << held->errors();
        EXPECT_TRUE(refused(vnc, *port, pairing, device + 1));
        bridged(vnc, *port, pairing, device);
        ++device;
    }
    expectCleanExit(*daemon);
}

TEST(DaemonPairing, WithoutARunningAgentSaysThatNoWindowWasOpened) {
    Home home(closedPort());
    const DaemonRun run = home.run({"--pairing"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(pairingLinks(run.output), std::vector{home.pairing()->link()});
    EXPECT_EQ(run.output.find(kWindowOpen), std::string::npos) << run.output;
    EXPECT_NE(run.errors.find("no se abrió el emparejamiento"), std::string::npos) << run.errors;
}

// The browser link leads somewhere only through a relay: printed on its own
// line with remote access on, with the same warning as the pairing link;
// its QR code, when asked for, in place of the pairing link's.
TEST(DaemonPairing, PrintsTheBrowserLinkWithRemoteAccessOnAndItsCodeWhenAsked) {
    struct Case {
        bool remoteAccess;
        std::vector<std::string> options;
        Output output;
        bool browserLink;
        std::optional<bool> browserQr;  // absent: no QR code at all
    };
    const Case cases[] = {
        {false, {"--pairing"}, Output::terminal, false, false},
        {true, {"--pairing"}, Output::terminal, true, false},
        {true, {"--pairing", "--browser-qr"}, Output::terminal, true, true},
        {true, {"--pairing"}, Output::pipe, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.remoteAccess ? "remote access" : "LAN only") + ", " +
                     std::to_string(c.options.size()) + " options, " + nameOf(c.output));
        Home home(closedPort());
        Preferences preferences(home.preferencesFile());
        preferences.set(Preferences::kRemoteAccessEnabled, c.remoteAccess);
        preferences.set(Preferences::kRelayURL, "wss://relay.example.org");
        // No agent runs: nothing dials the relay.
        const DaemonRun run = home.run(c.options, c.output);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        const PairingInfo pairing = *home.pairing();
        const std::string browser = *pairing.browserLink();
        EXPECT_EQ(run.output.find("\n" + browser + "\n") != std::string::npos, c.browserLink)
            << run.output;
        EXPECT_NE(run.output.find("Este código da acceso a este equipo: no lo compartas.\n"),
                  std::string::npos)
            << run.output;
        const auto showsQrOf = [&](const std::string& text) {
            return run.output.find(terminalQr(*QrCode::encode(text))) != std::string::npos;
        };
        EXPECT_EQ(hasQrCode(run.output), c.browserQr.has_value()) << run.output;
        if (c.browserQr) {
            EXPECT_EQ(showsQrOf(browser), *c.browserQr);
            EXPECT_EQ(showsQrOf(pairing.link()), !*c.browserQr);
        }
    }
}

// Through the running agent and on the file alike: listed by id and name,
// one forgotten by id (a shared name asks for it), its live session ended;
// the list outlives a restart, and unpairing empties it.
TEST(DaemonDevices, AreListedAndForgottenThroughTheAgentAndOnTheFile) {
    CountingVNC vnc;
    Home home(vnc.port());
    auto daemon = home.start({}, Output::pipe);
    std::optional<std::uint16_t> port = startLines(*daemon);
    ASSERT_TRUE(port);
    const PairingInfo pairing = *home.pairing();
    auto iPhone = bridged(vnc, *port, pairing, 1);
    std::unique_ptr<TestClient> iPad;
    {
        const std::unique_ptr<DaemonProcess> held = holdPairing(home);
        bridged(vnc, *port, pairing, 2);
        iPad = bridged(vnc, *port, pairing, 3);
        endPairing(*held);
    }
    const DaemonRun listed = home.run({"--devices"});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    for (const std::uint8_t device : {1, 2, 3}) {
        EXPECT_NE(listed.output.find(idOf(device) + "  iPhone de prueba  emparejado el "),
                  std::string::npos)
            << listed.output;
    }

    const DaemonRun ambiguous = home.run({"--forget-device", "iPhone de prueba"});
    EXPECT_EQ(ambiguous.exitCode, 1);
    EXPECT_TRUE(ambiguous.errors.starts_with("Varios dispositivos se llaman «iPhone de prueba»"))
        << ambiguous.errors;
    const DaemonRun forgotten = home.run({"--forget-device", idOf(3)});
    EXPECT_EQ(forgotten.exitCode, 0) << forgotten.errors;
    EXPECT_TRUE(forgotten.output.starts_with("Se olvidó el dispositivo: " + idOf(3) + "  "))
        << forgotten.output;
    EXPECT_TRUE(iPad->closedByAgent());
    EXPECT_TRUE(refused(vnc, *port, pairing, 3));
    const DaemonRun unknown = home.run({"--forget-device", idOf(3)});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.errors,
              "Ningún dispositivo emparejado tiene el id o el nombre «" + idOf(3) + "».\n");
    iPhone.reset();
    expectCleanExit(*daemon);

    // No agent: the file itself, under the agent's lock.
    const DaemonRun here = home.run({"--forget-device", idOf(1)});
    EXPECT_EQ(here.exitCode, 0) << here.errors;
    const DaemonRun left = home.run({"--devices"});
    EXPECT_EQ(left.output.find(idOf(1)), std::string::npos) << left.output;
    EXPECT_NE(left.output.find(idOf(2)), std::string::npos) << left.output;

    daemon = home.start({}, Output::pipe);
    port = startLines(*daemon);
    ASSERT_TRUE(port);
    bridged(vnc, *port, pairing, 2);
    EXPECT_TRUE(refused(vnc, *port, pairing, 1));

    const DaemonRun unpaired = home.run({"--unpair"});
    EXPECT_EQ(unpaired.exitCode, 0) << unpaired.errors;
    const DaemonRun empty = home.run({"--devices"});
    EXPECT_EQ(empty.output, "No hay dispositivos emparejados.\n");
    // The new identity's first device pairs by itself.
    port = nextListeningPort(*daemon);
    ASSERT_TRUE(port);
    const PairingInfo fresh = *home.pairing();
    bridged(vnc, *port, fresh, 4);
    EXPECT_TRUE(refused(vnc, *port, fresh, 5));
    expectCleanExit(*daemon);
}

// A list file that is not used is named with the reason, never written,
// and lets no new key in outside the pairing window, which records nobody;
// unpairing says it could not empty it.
TEST(DaemonDevices, ABrokenListIsReportedLeftAloneAndOnlyThePairingWindowLetsIn) {
    CountingVNC vnc;
    Home home(vnc.port());
    ASSERT_EQ(home.run({"--pairing"}).exitCode, 0);  // the identity and its folder
    const std::filesystem::path list = home.credentialFolder() / PairedDevicesFile::kFileName;
    const std::string broken = "{\"version\": 1, \"mode\": \"paired\"\n";
    std::ofstream(list) << broken;
    ASSERT_EQ(::chmod(list.c_str(), 0600), 0);

    const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
    const std::string row =
        "Dispositivos emparejados: No se usa la lista de dispositivos "
        "emparejados: " +
        list.string() + " no es JSON válido";
    ASSERT_TRUE(daemon->nextLineStartingWith(row, kWait)) << daemon->text();
    const std::optional<std::uint16_t> port = nextListeningPort(*daemon);
    ASSERT_TRUE(port);
    // Its first probe has reached the VNC server: the next connection there
    // would be a session's.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (vnc.connections() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(vnc.connections(), 1);
    const PairingInfo pairing = *home.pairing();
    EXPECT_TRUE(refused(vnc, *port, pairing, 1));

    const DaemonRun listed = home.run({"--devices"});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_TRUE(listed.errors.starts_with(row.substr(row.find("No se usa")))) << listed.errors;
    {
        const std::unique_ptr<DaemonProcess> held = holdPairing(home);
        bridged(vnc, *port, pairing, 1);
        endPairing(*held);
    }
    EXPECT_TRUE(refused(vnc, *port, pairing, 1));

    // Unpairing replaces the identity all the same, and says that the list
    // was not emptied: through the agent, and with none running.
    const std::string notEmptied = "No se pudo vaciar la lista de dispositivos emparejados: " +
                                   row.substr(row.find("No se usa"));
    for (const bool agentRuns : {true, false}) {
        SCOPED_TRACE(agentRuns ? "through the agent" : "with no agent running");
        if (!agentRuns) {
            expectCleanExit(*daemon);
        }
        const std::string before = home.pairing()->hostId;
        const DaemonRun unpaired = home.run({"--unpair"});
        EXPECT_EQ(unpaired.exitCode, 1);
        EXPECT_TRUE(unpaired.errors.starts_with(notEmptied)) << unpaired.errors;
        EXPECT_NE(home.pairing()->hostId, before);
    }
    EXPECT_EQ(test::contentsOf(list), broken);
}

// Installations from before the list: every device that proves a session is
// learned, until the owner first looks at the list or shows the code.
TEST(DaemonDevices, DevicesFromBeforeTheListAreLearnedUntilTheOwnerLooks) {
    const std::vector<std::string> looks[] = {{"--devices"}, {"--pairing"}};
    for (const std::vector<std::string>& look : looks) {
        SCOPED_TRACE(look.front());
        CountingVNC vnc;
        Home home(vnc.port());
        Preferences(home.preferencesFile()).set(Preferences::kHasPairedDevice, true);
        const std::unique_ptr<DaemonProcess> daemon = home.start({}, Output::pipe);
        const std::optional<std::uint16_t> port = startLines(*daemon);
        ASSERT_TRUE(port);
        const PairingInfo pairing = *home.pairing();
        bridged(vnc, *port, pairing, 1);
        bridged(vnc, *port, pairing, 2);

        EXPECT_EQ(home.run(look).exitCode, 0);
        EXPECT_TRUE(refused(vnc, *port, pairing, 3));
        bridged(vnc, *port, pairing, 1);
        bridged(vnc, *port, pairing, 2);
        expectCleanExit(*daemon);
    }
}

}  // namespace
}  // namespace kelomar
