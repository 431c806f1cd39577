// SPDX-License-Identifier: Apache-2.0
// Every program answers --version with its name and the project's version,
// without a display or anything else running.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"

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

}  // namespace
}  // namespace kelomar::test
