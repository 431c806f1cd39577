// SPDX-License-Identifier: Apache-2.0
// Every program speaks the language of its locale to whoever runs it: Spanish,
// as its texts are written, or English, from the catalogue. (The relay's log,
// once it runs, stays English whatever the locale.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/programs/child_process.h"

namespace kelomar::test {
namespace {

TEST(Programs, AnswerHelpAndUsageErrorsInTheLocalesLanguage) {
    struct Case {
        std::string path;
        std::string locale;
        std::vector<std::string> arguments;
        int exitCode;
        std::string start;  // how what it writes (stdout and stderr) starts
    };
    const std::vector<std::string> help{"--help"};
    std::vector<Case> cases{
        {KELOMAR_DAEMON, "en_US.UTF-8", help, 0, "Usage: kelomar-dovevevd [OPTION]\n"},
        {KELOMAR_DAEMON, "es_ES.UTF-8", help, 0, "Uso: kelomar-dovevevd [OPCIÓN]\n"},
        {KELOMAR_CONNECT, "en_GB.UTF-8", help, 0, "Usage: kelomar-connect pair [--as NAME]"},
        {KELOMAR_CONNECT, "es_ES.UTF-8", help, 0, "Uso: kelomar-connect pair [--as NOMBRE]"},
        {KELOMAR_RELAY, "en_US.UTF-8", help, 0, "Usage: kelomar-relay [OPTION]...\n"},
        {KELOMAR_RELAY, "es_ES.UTF-8", help, 0, "Uso: kelomar-relay [OPCIÓN]...\n"},
        {KELOMAR_RELAY,
         "en_GB.UTF-8",
         {"--threads", "0"},
         2,
         "kelomar-relay: invalid value for --threads: 0\nTry 'kelomar-relay --help'.\n"},
        {KELOMAR_RELAY,
         "es_ES.UTF-8",
         {"--threads", "0"},
         2,
         "kelomar-relay: valor no válido para --threads: 0\n"
         "Prueba con 'kelomar-relay --help'.\n"},
    };
#ifdef KELOMAR_APP
    cases.push_back(
        {KELOMAR_APP, "en_US.UTF-8", help, 0, "Usage: kelomar-dovevev [--autostart]\n"});
    cases.push_back({KELOMAR_APP, "es_MX.UTF-8", help, 0, "Uso: kelomar-dovevev [--autostart]\n"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.arguments.front() + " in " + c.locale);
        // Whatever locale the tests run in, only LANG speaks here.
        std::vector<std::string> argv{"env",
                                      "-u",
                                      "LANGUAGE",
                                      "-u",
                                      "LC_ALL",
                                      "-u",
                                      "LC_MESSAGES",
                                      "LANG=" + c.locale,
                                      "sh",
                                      "-c",
                                      "exec \"$0\" \"$@\" 2>&1",
                                      c.path};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProgramResult result = runProgram(argv, std::chrono::milliseconds(5000));
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.output.starts_with(c.start)) << result.output;
    }
}

}  // namespace
}  // namespace kelomar::test
