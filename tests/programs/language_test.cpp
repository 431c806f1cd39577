// SPDX-License-Identifier: Apache-2.0
// Every program whose texts are Spanish speaks the language of its locale:
// Spanish, as its texts are written, or English, from the catalogue. (The
// relay's texts are written in English only.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/programs/child_process.h"

namespace kelomar::test {
namespace {

TEST(Programs, AnswerHelpInTheLocalesLanguage) {
    struct Case {
        std::string path;
        std::string locale;
        std::string start;  // how the help starts
    };
    std::vector<Case> cases{
        {KELOMAR_DAEMON, "en_US.UTF-8", "Usage: kelomar-dovevevd [OPTION]\n"},
        {KELOMAR_DAEMON, "es_ES.UTF-8", "Uso: kelomar-dovevevd [OPCIÓN]\n"},
        {KELOMAR_CONNECT, "en_GB.UTF-8", "Usage: kelomar-connect pair [--as NAME]"},
        {KELOMAR_CONNECT, "es_ES.UTF-8", "Uso: kelomar-connect pair [--as NOMBRE]"},
    };
#ifdef KELOMAR_APP
    cases.push_back({KELOMAR_APP, "en_US.UTF-8", "Usage: kelomar-dovevev [--autostart]\n"});
    cases.push_back({KELOMAR_APP, "es_MX.UTF-8", "Uso: kelomar-dovevev [--autostart]\n"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " in " + c.locale);
        // Whatever locale the tests run in, only LANG speaks here.
        const ProgramResult result =
            runProgram({"env", "-u", "LANGUAGE", "-u", "LC_ALL", "-u", "LC_MESSAGES",
                        "LANG=" + c.locale, c.path, "--help"},
                       std::chrono::milliseconds(5000));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.output.starts_with(c.start)) << result.output;
    }
}

}  // namespace
}  // namespace kelomar::test
