// SPDX-License-Identifier: Apache-2.0
// The daemon's host identity as a user meets it who starts the agent in
// more than one way: in the desktop session (a private session bus with a
// real gnome-keyring) and without one (over ssh, from a boot-time service).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/identity_home.h"
#include "platform/preferences.h"
#include "support/environment/keyring_items.h"
#include "support/programs/daemon_home.h"
#include "support/programs/daemon_process.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using test::DaemonProcess;
using test::DaemonRun;
using Output = DaemonProcess::Output;

constexpr auto kWait = 5000ms;
constexpr std::string_view kLinkPrefix = "kelomar://pair?";

enum class Start { desktop, noBus };

// A home of the daemon's own with remote access off and no system bus (so
// it reaches nothing outside), started in the desktop session (the test's
// private session bus and keyring) or without any session bus.
class Home : public test::DaemonHome {
  public:
    Home() {
        Preferences preferences(preferencesFile());
        preferences.set(Preferences::kRemoteAccessEnabled, false);
        preferences.set(Preferences::kVNCPort, 1);
    }

    DaemonRun run(Start start, const std::vector<std::string>& options) {
        return test::runDaemon(argv(options), environment(start == Start::desktop), Output::pipe,
                               nextLog(), kWait);
    }

    std::unique_ptr<DaemonProcess> startAgent(Start start) {
        return std::make_unique<DaemonProcess>(argv({}), environment(start == Start::desktop),
                                               Output::terminal, nextLog());
    }

    // The link `--pairing` prints; empty when it prints none.
    std::string pairingLink(Start start) {
        const DaemonRun pairing = run(start, {"--pairing"});
        std::istringstream lines(pairing.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(kLinkPrefix)) {
                return line;
            }
        }
        return {};
    }

    std::filesystem::path identityFile() const {
        return credentialFolder() / std::string(kIdentityAccount);
    }

  private:
    static std::vector<std::string> argv(const std::vector<std::string>& options) {
        std::vector<std::string> argv{KELOMAR_DAEMON};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
};

class DaemonIdentityTest : public testing::Test {
  protected:
    void SetUp() override {
        if (std::optional<std::string> reason = test::keyringUnavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        test::clearKeyringItems();
    }
    void TearDown() override { test::unlockKeyring(); }
};

// Made without a session bus, the identity stays in the file; made in the
// desktop session, it stays in the keyring, which a start without a bus
// cannot reach: that start says so and how to move it, and after the move
// every way of starting prints the same link.
TEST_F(DaemonIdentityTest, EveryWayOfStartingPrintsTheSameLink) {
    {
        SCOPED_TRACE("made without a session bus");
        Home home;
        const std::string link = home.pairingLink(Start::noBus);
        ASSERT_FALSE(link.empty());
        EXPECT_EQ(home.pairingLink(Start::desktop), link);
        EXPECT_EQ(home.pairingLink(Start::noBus), link);
        EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 0u);
    }
    {
        SCOPED_TRACE("made in the desktop session");
        Home home;
        const std::string link = home.pairingLink(Start::desktop);
        ASSERT_FALSE(link.empty());
        EXPECT_FALSE(std::filesystem::exists(home.identityFile()));

        const DaemonRun headless = home.run(Start::noBus, {"--pairing"});
        EXPECT_EQ(headless.exitCode, 1);
        EXPECT_EQ(headless.output.find(kLinkPrefix), std::string::npos) << headless.output;
        EXPECT_NE(headless.errors.find("llavero"), std::string::npos) << headless.errors;
        EXPECT_NE(headless.errors.find("--identity-store file"), std::string::npos)
            << headless.errors;

        const DaemonRun move = home.run(Start::desktop, {"--identity-store", "file"});
        EXPECT_EQ(move.exitCode, 0) << move.errors;
        EXPECT_NE(move.output.find(home.identityFile().parent_path().string()), std::string::npos)
            << move.output;
        EXPECT_EQ(home.pairingLink(Start::noBus), link);
        EXPECT_EQ(home.pairingLink(Start::desktop), link);
        EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 0u);

        const DaemonRun back = home.run(Start::desktop, {"--identity-store", "keyring"});
        EXPECT_EQ(back.exitCode, 0) << back.errors;
        EXPECT_EQ(home.pairingLink(Start::desktop), link);
        EXPECT_FALSE(std::filesystem::exists(home.identityFile()));
        EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 1u);
    }
}

// While the keyring is locked the agent says so, serves nothing and shows
// no link; unlocked, it serves the identity it had, and shows its link.
TEST_F(DaemonIdentityTest, ALockedKeyringIsWaitedForAndItsIdentityServedOnceUnlocked) {
    Home home;
    const std::string link = home.pairingLink(Start::desktop);
    ASSERT_FALSE(link.empty());
    ASSERT_TRUE(test::lockKeyring());

    const std::unique_ptr<DaemonProcess> daemon = home.startAgent(Start::desktop);
    EXPECT_TRUE(
        daemon->saw("Identidad del equipo: El llavero está bloqueado: desbloquéalo.", kWait))
        << daemon->text();
    EXPECT_TRUE(daemon->saw("Red local: En espera", kWait)) << daemon->text();
    const DaemonRun meanwhile = home.run(Start::desktop, {"--pairing"});
    EXPECT_EQ(meanwhile.exitCode, 1);
    EXPECT_NE(meanwhile.errors.find("bloqueado"), std::string::npos) << meanwhile.errors;
    EXPECT_FALSE(std::filesystem::exists(home.identityFile()));

    ASSERT_TRUE(test::unlockKeyring());
    EXPECT_TRUE(daemon->saw("Identidad del equipo: Guardada", kWait)) << daemon->text();
    EXPECT_TRUE(daemon->nextLineStartingWith("Escuchando en el puerto ", kWait)) << daemon->text();
    EXPECT_EQ(daemon->nextLineStartingWith(kLinkPrefix, kWait), link) << daemon->text();
    const auto links = std::ranges::count_if(
        daemon->lines(), [](const std::string& line) { return line.starts_with(kLinkPrefix); });
    EXPECT_EQ(links, 1);
    EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 1u);
    EXPECT_FALSE(std::filesystem::exists(home.identityFile()));
}

}  // namespace
}  // namespace kelomar
