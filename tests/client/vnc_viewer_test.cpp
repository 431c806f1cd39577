// SPDX-License-Identifier: Apache-2.0
// A real VNC viewer through the whole system: vncsnapshot opens the real
// kelomar-connect, paired through its standard input and serving the computer
// by the name it remembers it under, which reaches the agent over the LAN or
// through the real kelomar-relay, and the agent bridges to x11vnc on Xvfb.
// The viewer must see exactly what it sees from x11vnc directly.
#include <gtest/gtest.h>
#include <unistd.h>

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "client/pairing_link.h"
#include "client/remembered_name.h"
#include "support/agent/agent_harness.h"
#include "support/environment/scoped_environment.h"
#include "support/environment/temp_folder.h"
#include "support/programs/child_process.h"
#include "support/programs/relay_process.h"
#include "support/programs/shared_desktop_test.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;

constexpr auto kViewerLimit = 30s;

struct Rgb {
    int red, green, blue;
};

// The picture on the shared screen: a plaid of two colours, in which a
// lost, shifted or recoloured rectangle shows.
constexpr Rgb kForeground{0xd0, 0x20, 0x10};
constexpr Rgb kBackground{0x10, 0x40, 0xc0};

std::string hex(Rgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// A decoded picture, three bytes a pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    friend bool operator==(const Picture&, const Picture&) = default;

    // How many pixels are `colour`, give or take what JPEG blurs.
    std::size_t count(Rgb colour) const {
        std::size_t found = 0;
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
            found += std::abs(rgb[i] - colour.red) < 24 &&
                     std::abs(rgb[i + 1] - colour.green) < 24 &&
                     std::abs(rgb[i + 2] - colour.blue) < 24;
        }
        return found;
    }
};

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
};

// The pixels of a JPEG file; an empty picture when it cannot be read.
Picture decodeJpeg(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    Picture picture;
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    // The library's default ends the process on a bad file.
    errors.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->failed, 1);
    };
    if (setjmp(errors.failed) != 0) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    picture.width = static_cast<int>(info.output_width);
    picture.height = static_cast<int>(info.output_height);
    picture.rgb.resize(std::size_t{info.output_width} * info.output_height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &picture.rgb[std::size_t{info.output_scanline} * info.output_width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return picture;
}

class VNCViewerTest : public test::SharedDesktopTest {
  protected:
    void SetUp() override {
        SharedDesktopTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_EQ(test::runProgram({"xsetroot", "-mod", "16", "16", "-fg", hex(kForeground), "-bg",
                                    hex(kBackground)},
                                   kViewerLimit)
                      .exitCode,
                  0);
    }

    // What vncsnapshot sees of the VNC server at `port` on loopback.
    Picture snapshot(std::uint16_t port, const std::string& name) {
        const std::filesystem::path file = folder_.path() / name;
        const test::ProgramResult result = test::runProgram(
            {"vncsnapshot", "-quality", "100", "127.0.0.1::" + std::to_string(port), file.string()},
            kViewerLimit);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return decodeJpeg(file);
    }

    test::TempFolder folder_;
    test::ScopedEnvironment data_{"XDG_DATA_HOME", folder_.path().c_str()};
};

TEST_F(VNCViewerTest, SnapshotThroughKelomarConnectIsTheScreenItself) {
    test::RelayProcess relay({});
    test::AgentHarness agent(test::realServerTiming(), nullptr,
                             "ws://127.0.0.1:" + std::to_string(relay.port()), desktopDisplays());
    agent.preferences().set(Preferences::kVNCPort, vncPort());
    agent.onMain([](Agent& a) { a.start(); });
    ASSERT_TRUE(agent.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));
    const std::string link = agent.onMain([](Agent& a) { return a.pairingInfo()->link(); });
    const std::string name = std::get<client::PairingLink>(client::parsePairingLink(link)).name;
    // Paired the way people are told to: the link on the program's standard input.
    const std::filesystem::path linkFile = folder_.path() / "link.txt";
    std::ofstream(linkFile) << link << "\n";
    const test::ProgramResult pair = test::runProgram(
        {"sh", "-c", "exec \"$0\" pair < \"$1\"", KELOMAR_CONNECT, linkFile}, kViewerLimit);
    ASSERT_EQ(pair.exitCode, 0) << pair.output;
    const std::string remembered = *client::rememberedNameFor(name);
    ASSERT_EQ(pair.output.rfind("Equipo recordado como " + remembered + ": ", 0), 0u)
        << pair.output;
    const std::string lanAddress =
        "127.0.0.1:" + std::to_string(agent.onMain([](Agent& a) { return *a.lanPort(); }));

    const Picture direct = snapshot(vncPort(), "direct.jpg");
    ASSERT_EQ(direct.width, 1280);
    ASSERT_EQ(direct.height, 800);
    EXPECT_GT(direct.count(kForeground), 10'000u);
    EXPECT_GT(direct.count(kBackground), 10'000u);

    struct Case {
        std::vector<std::string> route;
        std::string through;
    };
    const std::vector<Case> cases = {
        {{"--via", "lan", "--address", lanAddress}, "por la red local"},
        {{"--via", "relay"}, "por el servicio remoto"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {KELOMAR_CONNECT, remembered, "--listen", "127.0.0.1:0"};
        command.insert(command.end(), c.route.begin(), c.route.end());
        const std::string log = (folder_.path() / "kelomar-connect.log").string();
        std::optional<test::ChildProcess> program =
            test::ChildProcess::start(command, {.logPath = log, .pipeAs = STDOUT_FILENO});
        ASSERT_TRUE(program);
        // "Esperando visores VNC en 127.0.0.1:<port>"
        const std::optional<std::string> listening = program->readLine(kViewerLimit);
        ASSERT_TRUE(listening) << test::logTail(log);
        const auto port =
            static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));

        const Picture seen = snapshot(port, "seen.jpg");
        EXPECT_EQ(seen.width, direct.width) << c.through;
        EXPECT_EQ(seen.height, direct.height) << c.through;
        EXPECT_TRUE(seen.rgb == direct.rgb) << "the pixels differ " << c.through;
        EXPECT_EQ(program->readLine(kViewerLimit),
                  "Conectado a " + name + " " + c.through + ": 1 pantalla: 1280×800 principal");
    }
}

}  // namespace
}  // namespace kelomar
