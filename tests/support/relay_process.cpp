/*
 * Runs the relay program as a child process for tests, using POSIX calls directly, and collects
 * its stdout and stderr in a temporary log file. The log is also how the start is noticed: the
 * constructor asks for port 0, then rereads the file until the relay names its port. pid_ is
 * positive while there is a child to signal and reap, and terminate() sets it to -1 so that the
 * destructor leaves that number alone. runRelay() covers the other case, a relay expected to end
 * by itself, with the same helpers.
 */
#include "support/relay_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the relay
// inherits the test's environment.
extern char** environ;

namespace kelomar::test {
namespace {

using Clock = std::chrono::steady_clock;

// Poll step while waiting for the relay's first line or its exit.
constexpr auto kPoll = std::chrono::milliseconds(2);
// Limits the wait for the listening line and also a whole run in runRelay().
constexpr auto kStartLimit = std::chrono::seconds(10);

std::string newLogPath() {
    std::string path = ::testing::TempDir() + "kelomar-relay-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        throw std::runtime_error("cannot make the relay's log file");
    }
    ::close(fd);
    return path;
}

// The log file must already exist, as it is opened without O_CREAT; newLogPath() makes it. The
// caller has to reap the returned process.
pid_t spawnRelay(const std::vector<std::string>& arguments, const std::string& logPath) {
    std::vector<std::string> argv{KELOMAR_RELAY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // posix_spawn wants a null-terminated array of char pointers. These point into the strings of
    // `argv`, which must not change or go away before the call.
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    // The actions run in the order added: stderr is duplicated from stdout only once stdout is the
    // log, so both end up in it. O_APPEND puts each write at the file's end.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                       O_WRONLY | O_APPEND, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno, and it does not search
    // PATH for the program.
    const int failed =
        ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Waits up to `limit` for `pid` to exit: its status, or std::nullopt.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        // With WNOHANG the call gives 0 while the child still runs. Once it gives the pid, the
        // child is reaped and its number may be reused, so it must not be signalled again.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // An exit with status 3 gives 3; death by a signal gives -1, which still counts as
            // having exited.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // An interrupted call is tried again, while other errors end the wait. The limit is
        // checked after waitpid, so even a limit of zero looks once.
        if ((done < 0 && errno != EINTR) || Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace

RelayProcess::RelayProcess(const std::vector<std::string>& flags) : logPath_(newLogPath()) {
    std::vector<std::string> arguments{"--listen", "127.0.0.1:0"};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    pid_ = spawnRelay(arguments, logPath_);
    static const std::regex kListening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    const auto deadline = Clock::now() + kStartLimit;
    // The match points into `log`, which must outlive it.
    std::string log = output();
    std::smatch match;
    while (!std::regex_search(log, match, kListening)) {
        // A zero limit makes this a single look that does not block.
        if (Clock::now() >= deadline || waitExit(pid_, std::chrono::milliseconds(0))) {
            throw std::runtime_error("the relay did not start: " + log);
        }
        std::this_thread::sleep_for(kPoll);
        log = output();
    }
    // The captured digits are the port the system picked, so "40123" becomes 40123.
    port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
}

RelayProcess::~RelayProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(logPath_.c_str());
}

// The first call reaps the child and stores its status; later calls only return the stored one and
// send no signal.
int RelayProcess::terminate(std::chrono::milliseconds limit) {
    if (pid_ <= 0) {
        return exitStatus_;
    }
    ::kill(pid_, SIGTERM);
    std::optional<int> status = waitExit(pid_, limit);
    // No status means the relay outlasted the limit, so it is killed and then reaped, which keeps
    // it from staying a zombie. The result is then -1.
    if (!status) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    exitStatus_ = status.value_or(-1);
    return exitStatus_;
}

std::string RelayProcess::output() const {
    return readFile(logPath_);
}

RelayRun runRelay(const std::vector<std::string>& arguments) {
    const std::string logPath = newLogPath();
    const pid_t pid = spawnRelay(arguments, logPath);
    // The helper counts in milliseconds, so the 10 seconds are passed as 10000.
    const std::optional<int> status = waitExit(pid, std::chrono::milliseconds(kStartLimit));
    if (!status) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The log is read only after the wait or the kill, so it holds what the relay wrote up to its
    // end, and before the file is removed.
    RelayRun run{status.value_or(-1), readFile(logPath)};
    ::unlink(logPath.c_str());
    return run;
}

}  // namespace kelomar::test
