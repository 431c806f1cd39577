// SPDX-License-Identifier: Apache-2.0
// The browser viewer end to end in a real browser: Xtigervnc shows a known
// picture, the daemon shares it through the relay, and headless Chromium
// opens the browser link the relay's own page serves. What the page draws
// must be the frame the VNC server sends, under the relay's policy, with
// the link gone from the address bar; a wrong key and an unknown computer
// must say so and draw nothing. All of it on 127.0.0.1.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/agent_identity.h"
#include "agent/pairing_for_identity.h"
#include "platform/file_credential_store.h"
#include "platform/preferences.h"
#include "support/environment/file_facts.h"
#include "support/network/rfb_frame.h"
#include "support/programs/child_process.h"
#include "support/programs/daemon_home.h"
#include "support/programs/daemon_process.h"
#include "support/programs/missing_program.h"
#include "support/programs/relay_process.h"
#include "support/programs/vnc_server.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using test::DaemonProcess;

constexpr auto kLimit = 30s;
// Chromium's own start and end come on top of the page's wait.
constexpr auto kBrowserLimit = 90s;

constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// What the page says, in Spanish (Chromium runs with --lang=es-ES).
constexpr const char* kNotVerified = "No se pudo verificar el equipo. Vuelve a emparejarlo.";
constexpr const char* kNotConnected =
    "El equipo no está conectado. Comprueba que Kelomar Dovevev esté abierto en el equipo y "
    "que tenga internet.";

constexpr const char* kRelayOnline = "Acceso desde cualquier lugar: Conectado";
// The session the page had ends when the relay stops (1001), and the page
// shows it while it waits to try again.
constexpr const char* kEnded = "La conexión se cerró.";
constexpr const char* kConnecting = "Conectando con ";

bool available(const std::vector<std::string>& argv) {
    return test::runProgram(argv, kLimit).exitCode == 0;
}

Bytes fromBase64(const std::string& text) {
    Bytes bytes(text.size() / 4 * 3);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        ADD_FAILURE() << "not base64";
        return {};
    }
    bytes.resize(length);
    return bytes;
}

class BrowserViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromedriver"}) {
            if (!std::filesystem::exists(program)) {
                KELOMAR_MISSING_PROGRAM(std::string(program) + " is not installed");
            }
        }
        if (!available({KELOMAR_PYTHON, "-c", "import selenium"})) {
            KELOMAR_MISSING_PROGRAM("python3-selenium is not installed");
        }
        vnc_ = test::VNCServer::tigerVNC();
        if (!vnc_->failure().empty()) {
            KELOMAR_MISSING_PROGRAM(vnc_->failure());
        }
        // A plaid, in which a lost, shifted or recoloured rectangle shows.
        ASSERT_TRUE(available({"xsetroot", "-display", vnc_->display(), "-mod", "16", "16", "-fg",
                               "#d02010", "-bg", "#1040c0"}));
        relay_ = std::make_unique<test::RelayProcess>(std::vector<std::string>{});
        relayURL_ = "ws://127.0.0.1:" + std::to_string(relay_->port());

        Preferences preferences(home_.preferencesFile());
        ASSERT_TRUE(preferences.set(Preferences::kRelayURL, relayURL_));
        ASSERT_TRUE(preferences.set(Preferences::kRemoteAccessEnabled, true));
        ASSERT_TRUE(preferences.set(Preferences::kVNCPort, vnc_->port()));
        daemon_ = std::make_unique<DaemonProcess>(std::vector<std::string>{KELOMAR_DAEMON},
                                                  home_.environment(), DaemonProcess::Output::pipe,
                                                  home_.nextLog());
        ASSERT_TRUE(daemon_->saw(kRelayOnline, kLimit)) << daemon_->text() << daemon_->errors();
    }

    void TearDown() override {
        if (daemon_) {
            daemon_->signal(SIGTERM);
            EXPECT_EQ(daemon_->exitCode(kLimit), 0) << daemon_->errors();
        }
    }

    // What pairs with the daemon's identity, as its pairing link gives it.
    PairingInfo pairing() const {
        FileCredentialStore store(home_.credentialFolder());
        const LoadedIdentity loaded = loadIdentity(store);
        const AgentIdentity* identity = std::get_if<AgentIdentity>(&loaded);
        if (identity == nullptr) {
            ADD_FAILURE() << "the daemon stored no identity";
            return {};
        }
        return pairingInfoFor(*identity, relayURL_);
    }

    // Opens `link` in Chromium until the page shows the whole screen
    // (`status` empty) or `status`; what it then showed.
    nlohmann::json view(const std::string& link, const std::string& status = {}) {
        const std::filesystem::path report = home_.root() / "report.json";
        std::filesystem::remove(report);
        std::vector<std::string> argv = {KELOMAR_PYTHON, KELOMAR_BROWSER_DRIVER, link,
                                         report.string()};
        if (status.empty()) {
            argv.push_back("--frame");
        } else {
            argv.insert(argv.end(), {"--status", status});
        }
        argv.insert(argv.end(), {"--limit", std::to_string(kLimit.count())});
        const test::ProgramResult run = test::runProgram(argv, kBrowserLimit);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return reportIn(report);
    }

    // The headers of the answer to `url`, as the browser received them.
    static nlohmann::json headersOf(const nlohmann::json& report, const std::string& url) {
        const nlohmann::json& headers = report.value("headers", nlohmann::json::object());
        return headers.contains(url) ? headers[url] : nlohmann::json::object();
    }

    // Every console message about the content security policy.
    static std::vector<std::string> policyViolations(const nlohmann::json& report) {
        std::vector<std::string> found;
        for (const nlohmann::json& entry : report.value("console", nlohmann::json::array())) {
            const std::string message = entry.value("message", "");
            if (message.find("Content Security Policy") != std::string::npos) {
                found.push_back(message);
            }
        }
        return found;
    }

    // How the canvas in `report` differs from the frame the VNC server sends
    // now; empty when every pixel is the same.
    std::string differenceFromTheScreen(const nlohmann::json& report) const {
        const test::RfbFrame frame = test::readRfbFrame(vnc_->port(), kLimit);
        if (!frame.failure.empty()) {
            return "no frame from the VNC server: " + frame.failure;
        }
        const nlohmann::json canvas = report.value("canvas", nlohmann::json());
        if (!canvas.is_object()) {
            return "no canvas";
        }
        if (canvas.value("width", 0) != frame.width || canvas.value("height", 0) != frame.height) {
            return "a canvas of " + canvas.value("width", nlohmann::json()).dump() + "x" +
                   canvas.value("height", nlohmann::json()).dump() + " for a screen of " +
                   std::to_string(frame.width) + "x" + std::to_string(frame.height);
        }
        const Bytes rgba = fromBase64(canvas.value("rgba", ""));
        if (rgba.size() != std::size_t(frame.width) * frame.height * 4) {
            return "the canvas has " + std::to_string(rgba.size()) + " bytes";
        }
        std::size_t differing = 0;
        std::ostringstream first;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const std::uint8_t* pixel = &rgba[(std::size_t(y) * frame.width + x) * 4];
                const std::uint32_t drawn =
                    std::uint32_t{pixel[0]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[2];
                if ((drawn != frame.rgb(x, y) || pixel[3] != 0xff) && differing++ == 0) {
                    first << "first at " << x << "," << y << ": " << std::hex << drawn
                          << " instead of " << frame.rgb(x, y) << std::dec;
                }
            }
        }
        if (differing == 0) {
            return {};
        }
        first << "; " << differing << " pixels differ";
        return first.str();
    }

    std::string pageURL() const { return "http://127.0.0.1:" + std::to_string(relay_->port()); }

    // Reads the JSON object in `path`; an empty object when there is none.
    static nlohmann::json reportIn(const std::filesystem::path& path) {
        nlohmann::json json = nlohmann::json::parse(test::contentsOf(path), nullptr, false);
        EXPECT_TRUE(json.is_object()) << "no report in " << path;
        return json.is_object() ? json : nlohmann::json::object();
    }

    std::unique_ptr<test::VNCServer> vnc_;
    std::unique_ptr<test::RelayProcess> relay_;
    std::string relayURL_;
    test::DaemonHome home_;
    std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(BrowserViewerTest, ShowsTheScreenAsTheVNCServerSendsIt) {
    const std::optional<std::string> link = pairing().browserLink();
    ASSERT_TRUE(link);
    ASSERT_EQ(link->rfind(pageURL() + "/view#v=1&id=", 0), 0u) << *link;
    const nlohmann::json report = view(*link);
    ASSERT_TRUE(report.value("reached", false))
        << "the page showed: " << report.value("status", "") << '\n'
        << report.value("console", nlohmann::json::array()).dump(2);

    // The link's secret does not stay in the address bar.
    EXPECT_EQ(report.value("href", ""), pageURL() + "/view");
    EXPECT_EQ(policyViolations(report), std::vector<std::string>());
    const nlohmann::json page = headersOf(report, pageURL() + "/view");
    EXPECT_EQ(page.value("Content-Security-Policy", ""), kPolicy) << page.dump(2);
    EXPECT_EQ(page.value("X-Content-Type-Options", ""), "nosniff");
    EXPECT_EQ(page.value("Referrer-Policy", ""), "no-referrer");
    EXPECT_EQ(page.value("Cache-Control", ""), "no-cache");

    EXPECT_EQ(differenceFromTheScreen(report), "");
}

TEST_F(BrowserViewerTest, AWrongKeyOrAnUnknownComputerSaysSoAndDrawsNothing) {
    PairingInfo wrongKey = pairing();
    wrongKey.psk = SecretBytes::copyOf(Bytes(32, 0x5a));
    PairingInfo unknown = pairing();
    unknown.hostId = "00112233445566778899aabbccddeeff";
    const std::pair<const PairingInfo*, const char*> cases[] = {{&wrongKey, kNotVerified},
                                                                {&unknown, kNotConnected}};
    for (const auto& [info, text] : cases) {
        SCOPED_TRACE(text);
        const std::optional<std::string> link = info->browserLink();
        ASSERT_TRUE(link);
        const nlohmann::json report = view(*link, text);
        EXPECT_TRUE(report.value("reached", false))
            << "the page showed: " << report.value("status", "");
        EXPECT_TRUE(report.value("canvas", nlohmann::json()).is_null())
            << "the page drew something";
        EXPECT_EQ(report.value("href", ""), pageURL() + "/view");
        EXPECT_EQ(policyViolations(report), std::vector<std::string>());
    }
}

TEST_F(BrowserViewerTest, ShowsTheScreenAgainAfterTheRelayRestarts) {
    const std::optional<std::string> link = pairing().browserLink();
    ASSERT_TRUE(link);
    const std::filesystem::path drawn = home_.root() / "drawn.json";
    const std::filesystem::path restarted = home_.root() / "restarted";
    const std::filesystem::path report = home_.root() / "report.json";
    const std::filesystem::path log = home_.root() / "chromium.log";
    std::optional<test::ChildProcess> browser = test::ChildProcess::start(
        {KELOMAR_PYTHON, KELOMAR_BROWSER_DRIVER, *link, report.string(), "--frame", "--restart",
         drawn.string(), restarted.string(), "--limit", std::to_string(kLimit.count())},
        {.logPath = log.string()});
    ASSERT_TRUE(browser);

    const auto deadline = std::chrono::steady_clock::now() + kBrowserLimit;
    while (!std::filesystem::exists(drawn) && !browser->exited() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(drawn)) << test::logTail(log.string());
    const nlohmann::json before = reportIn(drawn);
    ASSERT_TRUE(before.value("reached", false)) << before.value("status", "");
    ASSERT_EQ(differenceFromTheScreen(before), "");

    // The same relay again, where the daemon and the page knew it.
    const std::uint16_t port = relay_->port();
    ASSERT_EQ(relay_->terminate(kLimit), 0) << relay_->output();
    relay_.reset();
    relay_ = std::make_unique<test::RelayProcess>(std::vector<std::string>{},
                                                  std::vector<std::string>{}, port);
    // The daemon lost the relay and dials it again by itself.
    const auto online = [](std::string_view line) { return line == kRelayOnline; };
    ASSERT_TRUE(daemon_->nextLine(online, kLimit));  // the first connection
    const std::optional<std::string> lost = daemon_->nextLine(
        [](std::string_view line) { return line.starts_with("Acceso desde cualquier lugar: "); },
        kLimit);
    ASSERT_TRUE(lost) << daemon_->text();
    EXPECT_NE(*lost, kRelayOnline);
    ASSERT_TRUE(daemon_->nextLine(online, kLimit)) << daemon_->text() << daemon_->errors();
    std::ofstream{restarted}.close();

    ASSERT_EQ(browser->waitExit(kBrowserLimit), 0) << test::logTail(log.string());
    const nlohmann::json after = reportIn(report);
    ASSERT_TRUE(after.value("reached", false))
        << "the page showed: " << after.value("status", "") << '\n'
        << after.value("statuses", nlohmann::json::array()).dump(2);
    // It said the session had ended, then tried again with a handshake of
    // its own, and drew the screen on the canvas of that new session.
    std::vector<std::string> shown;
    for (const nlohmann::json& status : after.value("statuses", nlohmann::json::array())) {
        if (!status.value("hidden", true)) {
            shown.push_back(status.value("text", ""));
        }
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), kEnded);
    EXPECT_TRUE(std::ranges::any_of(shown, [](const std::string& text) {
        return text.starts_with(kConnecting);
    })) << after["statuses"].dump(2);
    EXPECT_EQ(after.value("href", ""), pageURL() + "/view");
    EXPECT_EQ(policyViolations(after), std::vector<std::string>());
    EXPECT_EQ(differenceFromTheScreen(after), "");
}

}  // namespace
}  // namespace kelomar
