// SPDX-License-Identifier: Apache-2.0
// Every program answers --version with its name and the project's version,
// without a display or anything else running.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs/child_process.h"

namespace kelomar::test {
namespace {

TEST(Programs, PrintTheirNameAndTheProjectVersion) {
    struct Program {
        std::string path;
        std::string name;
        std::string more;  // what follows the version line
    };
    // The relay names the viewer page's script and its hash, as the page's
    // manifest gives them.
    std::vector<Program> programs{{KELOMAR_DAEMON, "kelomar-dovevevd", ""},
                                  {KELOMAR_RELAY, "kelomar-relay", KELOMAR_RELAY_VIEWER_LINE "\n"},
                                  {KELOMAR_CONNECT, "kelomar-connect", ""}};
#ifdef KELOMAR_APP
    programs.push_back({KELOMAR_APP, "kelomar-dovevev", ""});
#endif
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        const ProgramResult result =
            runProgram({program.path, "--version"}, std::chrono::milliseconds(5000));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, program.name + " " + KELOMAR_VERSION + "\n" + program.more);
    }
}

// The viewer page's hash that the README publishes is the one the relay
// serves: a rebuilt page is published with it.
TEST(Programs, TheReadmePublishesTheViewerPageTheRelayServes) {
    const std::string line = KELOMAR_RELAY_VIEWER_LINE;
    if (line == "viewer page: none built in") {
        GTEST_SKIP() << "the relay was built without a viewer page";
    }
    std::ifstream file(KELOMAR_README);
    std::ostringstream readme;
    readme << file.rdbuf();
    EXPECT_NE(readme.str().find("    " + line + "\n"), std::string::npos) << line;
}

}  // namespace
}  // namespace kelomar::test
