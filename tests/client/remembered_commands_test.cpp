// SPDX-License-Identifier: Apache-2.0
// kelomar-connect's commands around remembered computers, run as the program
// runs them, in a data folder of their own. Serving a remembered computer to
// a viewer is in connect_client_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/remembered_computers.h"
#include "client/run_connect.h"
#include "pairing/pairing_info.h"
#include "support/environment/scoped_environment.h"
#include "support/environment/temp_folder.h"

namespace kelomar::client {
namespace {

namespace fs = std::filesystem;

// Drives runConnect with arguments and a string as standard input, then checks the exit code, both
// output streams and the files left behind. The fixture points XDG_DATA_HOME at a temporary
// folder, so what one command remembers is there for the next within a test. Links are built from
// a host digit, a psk byte and a name: the same digit means the same computer, and another psk
// byte means a new pairing with it.
PairingInfo computer(char host, std::uint8_t psk, const std::string& name) {
    return {std::string(32, host), Bytes(32, 9), SecretBytes::copyOf(Bytes(32, psk)), name,
            "wss://relay.example.org"};
}

// The psk item of a link, which nothing the program says may repeat.
std::string pskOf(const std::string& link) {
    // Skips the three characters of "&p=" and stops before the next "&", so only the value is
    // returned.
    const std::size_t start = link.find("&p=") + 3;
    return link.substr(start, link.find('&', start) - start);
}

class RememberedCommandsTest : public testing::Test {
  protected:
    struct Run {
        int exitCode = -1;
        std::string out;
        std::string err;
    };

    // Each call has streams of its own, so out and err hold the text of this command alone. State
    // passes from one call to the next only through the data folder.
    Run run(const std::vector<std::string>& arguments, const std::string& input = {}) {
        std::istringstream in(input);
        std::ostringstream out, err;
        Run result;
        result.exitCode = runConnect(arguments, in, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    fs::path computers() const { return data_.path() / "kelomar-connect" / "computers"; }

    // Must stay declared before xdg_, whose initializer uses its path.
    test::TempFolder data_;
    test::ScopedEnvironment xdg_{"XDG_DATA_HOME", data_.path().c_str()};
};

TEST_F(RememberedCommandsTest, PairReadsTheLinkFromStandardInputAndSaysWhereItIsKept) {
    const std::string link = computer('a', 1, "Estudio de María").link();
    // Only the first line counts, without the spaces and the carriage return around the link; the
    // line after it is ignored.
    const Run pair = run({"pair"}, "  " + link + "\r\nwhatever follows\n");
    EXPECT_EQ(pair.exitCode, kExitStopped) << pair.err;
    // The link's name has spaces, which become hyphens in the remembered name, the file name and
    // the command shown to the user.
    EXPECT_EQ(pair.out, "Equipo recordado como Estudio-de-María: " +
                            (computers() / "Estudio-de-María").string() +
                            "\nPara conectarte: kelomar-connect Estudio-de-María\n");
    EXPECT_EQ(pair.err, "");
    EXPECT_EQ(
        std::get<PairingLink>(RememberedComputers(computers()).find("Estudio-de-María")).hostId,
        std::string(32, 'a'));

    const Run list = run({"--list"});
    EXPECT_EQ(list.exitCode, kExitStopped);
    EXPECT_EQ(list.out, "Estudio-de-María\n");
}

TEST_F(RememberedCommandsTest, PairAgainUpdatesTheSameComputerAndRefusesAnother) {
    const fs::path linkFile = data_.path() / "link.txt";
    // The same computer as the one paired next, host 'a', but with psk 2, so the update can be
    // told from the first pairing.
    std::ofstream(linkFile) << computer('a', 2, "Casa").link() << "\n";
    // The link calls itself Otra; --as overrides that, so it is remembered as Casa.
    ASSERT_EQ(run({"pair", "--as", "Casa"}, computer('a', 1, "Otra").link()).exitCode,
              kExitStopped);

    // Without --as the name comes from the link, Casa here, which leads to the entry already
    // there. The host is the same, so no --replace is needed.
    const Run again = run({"pair", "--link-file", linkFile.string()});
    EXPECT_EQ(again.exitCode, kExitStopped) << again.err;
    // rfind() with position 0 can match only at the start, so this tests the beginning of the text
    // without searching the rest.
    EXPECT_EQ(again.out.rfind("Se actualizó el equipo recordado como Casa: ", 0), 0u) << again.out;
    EXPECT_TRUE(std::get<PairingLink>(RememberedComputers(computers()).find("Casa")).psk ==
                SecretBytes::copyOf(Bytes(32, 2)));

    // Host 'b' under the name Casa: another computer wanting a name that is in use.
    const std::string other = computer('b', 3, "Casa").link();
    const Run clash = run({"pair"}, other);
    EXPECT_EQ(clash.exitCode, kExitBadUsage);
    EXPECT_NE(clash.err.find("Ya hay otro equipo recordado como Casa"), std::string::npos)
        << clash.err;
    EXPECT_EQ(clash.out, "");
    const Run replaced = run({"pair", "--replace"}, other);
    EXPECT_EQ(replaced.exitCode, kExitStopped) << replaced.err;
    EXPECT_EQ(std::get<PairingLink>(RememberedComputers(computers()).find("Casa")).hostId,
              std::string(32, 'b'));
}

TEST_F(RememberedCommandsTest, WhatPairRefusesNeverRepeatsTheLink) {
    const std::string link = computer('a', 1, "Casa").link();
    // Cuts the link just before its name item, which gives a link that is whole up to there but
    // has no name.
    const std::string broken = link.substr(0, link.find("&n="));
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string says;
    };
    // In the second case a link does follow, but the first line is empty and nothing after it is
    // read. The name "!!!" yields nothing usable as a remembered name, so the user is told to
    // choose one.
    const std::vector<Case> cases = {
        {{"pair"}, "", "No llegó ningún enlace"},
        {{"pair"}, "\n" + link, "No llegó ningún enlace"},
        {{"pair"}, broken, "Falta el nombre del equipo (n)"},
        {{"pair"}, computer('a', 1, "!!!").link(), "elige uno con --as"},
        {{"pair", "--link-file", (data_.path() / "missing").string()}, "", "archivo del enlace"},
    };
    for (const Case& c : cases) {
        const Run pair = run(c.arguments, c.input);
        EXPECT_EQ(pair.exitCode, kExitBadUsage) << c.says;
        EXPECT_NE(pair.err.find(c.says), std::string::npos) << pair.err;
        // The "!!!" link is built with the same psk byte, so this one search string serves for it
        // too.
        EXPECT_EQ(pair.err.find(pskOf(link)), std::string::npos) << pair.err;
        EXPECT_EQ(pair.out, "");
    }
    // A refused pairing must not even create the folder.
    EXPECT_FALSE(fs::exists(computers()));
}

TEST_F(RememberedCommandsTest, ServingTakesTheOneRememberedOrAsksWhich) {
    struct Case {
        std::vector<std::string> remembered;
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    };
    // Each of these stops before the client listens.
    const std::vector<Case> cases = {
        {{},
         {},
         kExitBadUsage,
         "No hay ningún equipo recordado. Emparéjalo con «kelomar-connect pair»"},
        {{"Casa", "Estudio"},
         {},
         kExitBadUsage,
         "Hay varios equipos recordados; di a cuál conectarte:\n  kelomar-connect Casa\n"
         "  kelomar-connect Estudio\n"},
        {{"Casa"}, {"Estudio"}, kExitBadUsage, "No hay ningún equipo recordado como Estudio."},
    };
    for (const Case& c : cases) {
        // Names remembered for one case would change the answer in the next.
        fs::remove_all(computers());
        // All names get a link of host 'a'. One computer may be kept under two names, and with two
        // entries the client still asks which one to use.
        for (const std::string& name : c.remembered) {
            ASSERT_EQ(run({"pair", "--as", name}, computer('a', 1, name).link()).exitCode,
                      kExitStopped);
        }
        const Run serve = run(c.arguments);
        EXPECT_EQ(serve.exitCode, c.exitCode) << serve.err;
        EXPECT_EQ(serve.err.rfind(c.says, 0), 0u) << serve.err;
        EXPECT_EQ(serve.out, "");
    }
}

TEST_F(RememberedCommandsTest, ABrokenFileIsNamedAndKept) {
    fs::create_directories(computers());
    // These modes keep the file from being refused for its permissions, so that its contents are
    // what the commands complain about.
    fs::permissions(computers(), fs::perms(0700));
    std::ofstream(computers() / "Casa") << "no link here\n";
    fs::permissions(computers() / "Casa", fs::perms(0600));
    const std::string path = (computers() / "Casa").string();

    const Run serve = run({"Casa"});
    EXPECT_EQ(serve.exitCode, kExitCannotStart);
    EXPECT_NE(serve.err.find(path), std::string::npos) << serve.err;
    // --replace allows another computer to take the name, but not the overwriting of a file that
    // cannot be read as a link.
    const Run pair = run({"pair", "--as", "Casa", "--replace"}, computer('a', 1, "Casa").link());
    EXPECT_EQ(pair.exitCode, kExitCannotStart);
    EXPECT_NE(pair.err.find(path), std::string::npos) << pair.err;
    std::ifstream file(computers() / "Casa");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "no link here\n");

    // Forgetting does not need a readable link, so it is the way out for a broken entry. Done
    // again, it is bad usage because nothing has that name any more.
    const Run forget = run({"--forget", "Casa"});
    EXPECT_EQ(forget.exitCode, kExitStopped) << forget.err;
    EXPECT_EQ(forget.out, "Se olvidó el equipo recordado como Casa\n");
    EXPECT_FALSE(fs::exists(computers() / "Casa"));
    const Run again = run({"--forget", "Casa"});
    EXPECT_EQ(again.exitCode, kExitBadUsage);
    EXPECT_NE(again.err.find("No hay ningún equipo recordado como Casa"), std::string::npos);
}

TEST_F(RememberedCommandsTest, ALinkGivenAsAnArgumentIsWarnedAbout) {
    // The variable hides the method of the same name as soon as it is declared, hence this->.
    const Run run = this->run({"kelomar://pair?v=2"});
    EXPECT_EQ(run.exitCode, kExitBadUsage);
    EXPECT_EQ(run.err.rfind("Aviso: un enlace dado como argumento lo ven los demás usuarios", 0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("kelomar-connect pair"), std::string::npos);
    // The warning does not replace the error: the link is still read, and its v=2 is what the
    // message about the version refers to.
    EXPECT_NE(run.err.find("versión"), std::string::npos);
}

}  // namespace
}  // namespace kelomar::client
