// SPDX-License-Identifier: Apache-2.0
#include "support/programs/relay_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

namespace kelomar::test {
namespace {

using Clock = std::chrono::steady_clock;

// Poll step while waiting for the relay's first line.
constexpr auto kPoll = std::chrono::milliseconds(2);
// Bounds both the wait for the listening line and a whole run in runRelay().
constexpr auto kRelayStartLimit = std::chrono::milliseconds(10000);

// mkstemp creates the file as well as naming it, so no other test can get the same path. The
// caller has to remove it.
std::string newLogPath() {
    std::string path = ::testing::TempDir() + "kelomar-relay-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        throw std::runtime_error("cannot make the relay's log file");
    }
    ::close(fd);
    return path;
}

// `argv` comes in holding the launcher's words, and the relay with its arguments follows them:
// {"prlimit", "--nofile=32"} gives prlimit --nofile=32 <relay> <arguments>. The error therefore
// names the launcher when there is one.
ChildProcess startRelay(const std::vector<std::string>& arguments, const std::string& logPath,
                        std::vector<std::string> argv = {}) {
    argv.push_back(KELOMAR_RELAY);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::optional<ChildProcess> child = ChildProcess::start(argv, {.logPath = logPath});
    if (!child) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return std::move(*child);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

RelayProcess::RelayProcess(const std::vector<std::string>& flags,
                           const std::vector<std::string>& launcher, std::uint16_t port)
    : logPath_(newLogPath()) {
    std::vector<std::string> arguments{"--listen", "127.0.0.1:" + std::to_string(port)};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    child_ = startRelay(arguments, logPath_, launcher);
    // The group captures the port the relay reports, which is the only way to learn it when port 0
    // was asked for.
    static const std::regex kListening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    const auto deadline = Clock::now() + kRelayStartLimit;
    // The match points into `log`, which must outlive it.
    std::string log = output();
    std::smatch match;
    while (!std::regex_search(log, match, kListening)) {
        // An early exit ends the wait at once instead of using up the limit, and the message
        // carries the log read so far.
        if (Clock::now() >= deadline || child_->exited()) {
            throw std::runtime_error("the relay did not start: " + log);
        }
        std::this_thread::sleep_for(kPoll);
        // Replacing `log` invalidates what `match` points to; the search in the loop condition
        // fills it again before it is used.
        log = output();
    }
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
}

// The constructor either sets child_ or throws, so it holds a value here and in the other methods.
RelayProcess::~RelayProcess() {
    child_->kill();
    ::unlink(logPath_.c_str());
}

int RelayProcess::terminate(std::chrono::milliseconds limit) {
    return child_->terminate(limit);
}

std::string RelayProcess::output() const {
    return readFile(logPath_);
}

// Meant for arguments that make the relay exit by itself, such as ones it rejects. When no exit
// status comes within the limit, exitCode is -1.
RelayRun runRelay(const std::vector<std::string>& arguments) {
    const std::string logPath = newLogPath();
    ChildProcess relay = startRelay(arguments, logPath);
    const std::optional<int> exitCode = relay.waitExit(kRelayStartLimit);
    // Comes before the log is read, so that a relay still running after the limit is ended first.
    relay.kill();
    RelayRun run{exitCode.value_or(-1), readFile(logPath)};
    ::unlink(logPath.c_str());
    return run;
}

}  // namespace kelomar::test
