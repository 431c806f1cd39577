// SPDX-License-Identifier: Apache-2.0
// The name this computer goes by in the pairing link and on the network.
#include "platform/computer_name.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

// Feeds computerNameFrom a machine-info file, a host name and an os-release file and compares the
// name it picks. Preference runs from PRETTY_HOSTNAME over the host name and PRETTY_NAME to the
// word Linux; an empty value, or a host name of localhost or (none), passes the choice on.
TEST(ComputerNameTest, FallsBackFromThePrettyHostNameToTheSystemsName) {
    struct Case {
        std::string machineInfo;  // empty: no file
        std::string hostName;
        std::string osRelease;  // empty: no file
        std::string expected;
    };
    // Values count in double quotes, single quotes or none, and a key must match whole:
    // PRETTY_HOSTNAME_X is ignored, leaving estudio.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Estudio de María\"\n", "estudio", "PRETTY_NAME=\"Debian\"",
         "Estudio de María"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME='Portátil'\n", "p", "", "Portátil"},
        {"PRETTY_HOSTNAME=\n", "estudio", "PRETTY_NAME=\"Debian\"", "estudio"},
        {"PRETTY_HOSTNAME_X=no\n", "estudio", "", "estudio"},
        {"", "localhost", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"", "(none)", "PRETTY_NAME=Fedora", "Fedora"},
        {"", "", "", "Linux"},
        {"", "", "PRETTY_NAME=\"\"\n", "Linux"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that no file from the case before is found.
        test::TempFolder folder;
        const auto machineInfo = folder.path() / "machine-info";
        const auto osRelease = folder.path() / "os-release";
        if (!c.machineInfo.empty()) {
            // The temporary stream closes with the statement, so the text is written out before it
            // is read.
            std::ofstream(machineInfo) << c.machineInfo;
        }
        if (!c.osRelease.empty()) {
            std::ofstream(osRelease) << c.osRelease;
        }
        EXPECT_EQ(computerNameFrom(machineInfo, c.hostName, osRelease), c.expected)
            << c.machineInfo << " | " << c.hostName << " | " << c.osRelease;
    }
}

}  // namespace
}  // namespace kelomar
