// SPDX-License-Identifier: Apache-2.0
// The VNC servers Linux desktops have, each behind the whole system: a viewer
// speaking RFB 3.8 reads one raw frame through the real kelomar-connect and
// the agent, and must get exactly the frame it gets from the server directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/pairing_link.h"
#include "platform/wayland_displays.h"
#include "platform/xrandr_displays.h"
#include "support/agent/agent_harness.h"
#include "support/environment/scoped_environment.h"
#include "support/environment/temp_folder.h"
#include "support/network/rfb_frame.h"
#include "support/programs/child_process.h"
#include "support/programs/headless_sway.h"
#include "support/programs/vnc_server.h"
#include "support/programs/xvfb.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;

// Runs one test body against three desktops. Each start function returns a Desktop with its
// running processes, its display source and a failure text, and a failure that is not empty skips
// the case. The body first reads frames straight from the server until the plaid shows, then
// starts the agent on that server's port and kelomar-connect on the agent's LAN port, and compares
// the frame read through both. The direct frame has to come first: it proves that the desktop has
// drawn and is the reference for the comparison. kLimit bounds each wait separately, not the whole
// test.
constexpr auto kLimit = 30s;

// The shared screen shows a plaid of two colours, in which a lost, shifted
// or recoloured rectangle shows: a line of the first every 16 pixels.
constexpr std::uint32_t kLine = 0xd02010;
// Both colours are 0xRRGGBB. drawPlaid spells them again as strings, so a change here has to be
// made there too; plaidTile uses these constants.
constexpr std::uint32_t kGround = 0x1040c0;

// Draws the plaid on the root window of X display `display`.
bool drawPlaid(const std::string& display) {
    return test::runProgram({"xsetroot", "-display", display, "-mod", "16", "16", "-fg", "#d02010",
                             "-bg", "#1040c0"},
                            kLimit)
               .exitCode == 0;
}

// A 16×16 tile of the plaid, as a PPM image, for a Wayland background; in a
// folder the compositor's user may read.
std::filesystem::path plaidTile(const std::filesystem::path& folder) {
    const std::filesystem::path shared = folder / "shared";
    std::filesystem::create_directory(shared);
    // Execute permission alone lets another user pass through to "shared" without listing this
    // folder. Adding keeps the owner's bits, which the default, replacing, would drop.
    std::filesystem::permissions(folder, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::permissions(
        shared, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
    const std::filesystem::path file = shared / "plaid.ppm";
    std::ofstream out(file, std::ios::binary);
    // P6 takes exactly one blank after the 255, here the newline; the 16·16·3 = 768 bytes after it
    // are raw samples, hence the binary stream.
    out << "P6 16 16 255\n";
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Row 0 and column 0 are lines, so the repeated tile has lines at 0, 16, 32 and so on,
            // as drawPlaid's pattern is expected to.
            const std::uint32_t colour = x == 0 || y == 0 ? kLine : kGround;
            // The shift binds tighter than the mask: 0xd02010 gives d0, 20, 10. Without the casts
            // to char the stream would write decimal digits.
            out << char(colour >> 16) << char(colour >> 8 & 0xff) << char(colour & 0xff);
        }
    }
    return file;
}

// A VNC server on a desktop of one 1280×800 screen showing the plaid, and
// the display source that reads that desktop's layout.
struct Desktop {
    // Empty when the desktop is ready; otherwise the reason for skipping, and pointers below may
    // be null.
    std::string failure;
    // Members are destroyed from the last up, so the VNC server goes before the X server or
    // compositor it reads from.
    std::unique_ptr<test::Xvfb> xvfb;
    std::unique_ptr<test::HeadlessSway> sway;
    std::unique_ptr<test::VNCServer> server;
    std::shared_ptr<DisplaySource> displays;
};

constexpr DisplayWatchTiming kWatch{.queryLimit = 5s, .retryStart = 10ms, .retryCeiling = 100ms};

// Xtigervnc is itself the X server, so the plaid is drawn after it already serves, and an early
// frame may lack it.
Desktop xtigervnc(const std::filesystem::path&) {
    Desktop desktop;
    desktop.server = test::VNCServer::tigerVNC();
    desktop.failure = desktop.server->failure();
    if (desktop.failure.empty() && !drawPlaid(desktop.server->display())) {
        desktop.failure = "xsetroot failed on " + desktop.server->display();
    }
    desktop.displays = std::make_shared<XRandrDisplays>(desktop.server->display(), kWatch);
    return desktop;
}

Desktop x0vncserver(const std::filesystem::path&) {
    Desktop desktop;
    desktop.xvfb = std::make_unique<test::Xvfb>();
    desktop.failure = desktop.xvfb->failure();
    if (!desktop.failure.empty()) {
        return desktop;
    }
    if (!drawPlaid(desktop.xvfb->display())) {
        desktop.failure = "xsetroot failed on " + desktop.xvfb->display();
        return desktop;
    }
    // Started once the plaid is on the screen it scrapes; the layout is read from that same Xvfb
    // display.
    desktop.server = test::VNCServer::tigerVNCScraping(desktop.xvfb->display());
    desktop.failure = desktop.server->failure();
    desktop.displays = std::make_shared<XRandrDisplays>(desktop.xvfb->display(), kWatch);
    return desktop;
}

Desktop wayvnc(const std::filesystem::path& folder) {
    Desktop desktop;
    // Nothing draws later here: the tile is written while this argument is built, before the
    // compositor starts and loads it as its background.
    desktop.sway = std::make_unique<test::HeadlessSway>(
        1, "output HEADLESS-1 resolution 1280x800 position 0 0 bg " + plaidTile(folder).string() +
               " tile\n");
    desktop.failure = desktop.sway->failure();
    if (!desktop.failure.empty()) {
        return desktop;
    }
    desktop.server = test::VNCServer::wayvnc(desktop.sway->socket());
    desktop.failure = desktop.server->failure();
    desktop.displays = std::make_shared<WaylandDisplays>(desktop.sway->socket(), kWatch);
    return desktop;
}

struct Server {
    // Becomes the test's suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::function<Desktop(const std::filesystem::path&)> start;
};

class VNCServersTest : public ::testing::TestWithParam<Server> {
  protected:
    // Must stay above data_, whose initializer reads this folder's path.
    test::TempFolder folder_;
    test::ScopedEnvironment data_{"XDG_DATA_HOME", folder_.path().c_str()};
};

TEST_P(VNCServersTest, AViewerThroughTheTunnelGetsTheFrameTheServerSends) {
    Desktop desktop = GetParam().start(folder_.path());
    if (!desktop.failure.empty()) {
        GTEST_SKIP() << desktop.failure;
    }
    // The plaid as the server sends it, once the desktop has drawn it.
    test::RfbFrame direct;
    // Running out of time only leaves the loop; the checks below then fail on the last frame read.
    // A failed read ends the test at once, so only a picture not yet drawn is retried.
    for (const auto deadline = std::chrono::steady_clock::now() + kLimit;
         std::chrono::steady_clock::now() < deadline;) {
        direct = test::readRfbFrame(desktop.server->port(), kLimit);
        ASSERT_EQ(direct.failure, "");
        if (direct.rgb(0, 0) == kLine && direct.rgb(1, 1) == kGround) {
            break;
        }
    }
    ASSERT_EQ(direct.width, 1280);
    ASSERT_EQ(direct.height, 800);
    ASSERT_EQ(direct.rgb(0, 0), kLine);
    ASSERT_EQ(direct.rgb(1, 1), kGround);
    // Column 16 starts the second tile and row 17 is not a line (17 mod 16 = 1), so this pixel
    // proves the 16-pixel period across.
    ASSERT_EQ(direct.rgb(16, 17), kLine);

    // The nullopt stands where a relay's URL would go: this agent is reached over the LAN only.
    test::AgentHarness agent(test::realServerTiming(), nullptr, std::nullopt, desktop.displays);
    agent.preferences().set(Preferences::kVNCPort, desktop.server->port());
    agent.onMain([](Agent& a) { a.start(); });
    // The port is absent until the agent listens, and the address below dereferences it.
    ASSERT_TRUE(agent.waitFor([](Agent& a) { return a.lanPort().has_value(); }));
    const std::string link = agent.onMain([](Agent& a) { return a.pairingInfo().value().link(); });
    const std::filesystem::path linkFile = folder_.path() / "link.txt";
    // The temporary stream closes at the end of this statement, so the link is on disk before
    // kelomar-connect opens the file.
    std::ofstream(linkFile) << link << "\n";
    const std::string address =
        "127.0.0.1:" + std::to_string(agent.onMain([](Agent& a) { return *a.lanPort(); }));

    const std::string log = (folder_.path() / "kelomar-connect.log").string();
    // Listening on port 0 lets the system pick a free port, which the program's first line then
    // tells.
    std::optional<test::ChildProcess> connect =
        test::ChildProcess::start({KELOMAR_CONNECT, "--link-file", linkFile.string(), "--listen",
                                   "127.0.0.1:0", "--via", "lan", "--address", address},
                                  {.logPath = log, .pipeAs = STDOUT_FILENO});
    ASSERT_TRUE(connect);
    // "Esperando visores VNC en 127.0.0.1:<port>"
    const std::optional<std::string> listening = connect->readLine(kLimit);
    ASSERT_TRUE(listening) << test::logTail(log);
    const auto port =
        static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));

    const test::RfbFrame seen = test::readRfbFrame(port, kLimit);
    ASSERT_EQ(seen.failure, "") << test::logTail(log);
    EXPECT_EQ(seen.width, direct.width);
    EXPECT_EQ(seen.height, direct.height);
    // Not EXPECT_EQ, which on failure would try to print the pixels of two 1280×800 frames.
    EXPECT_TRUE(seen.pixels == direct.pixels) << "the pixels differ";
    const std::string name = std::get<client::PairingLink>(client::parsePairingLink(link)).name;
    EXPECT_EQ(connect->readLine(kLimit),
              "Conectado a " + name + " por la red local: 1 pantalla: 1280×800 principal");
}

INSTANTIATE_TEST_SUITE_P(LinuxDesktops, VNCServersTest,
                         ::testing::Values(Server{"Xtigervnc", xtigervnc},
                                           Server{"x0vncserver", x0vncserver},
                                           Server{"wayvnc", wayvnc}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace kelomar
