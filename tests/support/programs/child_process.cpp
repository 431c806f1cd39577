// SPDX-License-Identifier: Apache-2.0
#include "support/programs/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

// Runs a test's helper programs as spawned children and collects their output and exit codes. The
// static start() hands back an object owning the pid and, if asked for, the read end of a pipe,
// which readLine() drains through a buffer. Every wait goes through waitExit() and reap(), except
// in kill(), which blocks until the child is gone. Once a child is reaped pid_ becomes -1, which
// turns later signals and waits into no-ops that leave the stored exit code standing.
extern char** environ;

namespace kelomar::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStopGrace = std::chrono::milliseconds(5000);
constexpr auto kReapPoll = std::chrono::milliseconds(10);

// Waits up to `limit` for `pid` to exit; true once it is reaped.
bool reap(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr) {
    const auto deadline = Clock::now() + limit;
    int ignored = 0;
    while (true) {
        // WNOHANG makes this a poll, so the limit can be kept; a zero limit still checks once. An
        // error other than EINTR, such as no such child, also counts as gone, with the status left
        // untouched.
        pid_t done = ::waitpid(pid, status != nullptr ? status : &ignored, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kReapPoll);
    }
}

// The pointers borrow from the strings, so `argv` must outlive the result and stay unchanged.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& argument : argv) {
        pointers.push_back(const_cast<char*>(argument.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Reads what is available on `fd` into `into` within the time left; false at
// end of file, on an error or when time is up.
bool readSome(int fd, std::string& into, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{fd, POLLIN, 0};
    // Less than a whole millisecond left counts as time up, even if data is waiting.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
        return false;
    }
    char chunk[4096];
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) {
        return false;
    }
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                const Options& options) {
    int pipe[2] = {-1, -1};
    // Close-on-exec keeps both original ends out of spawned programs; the child gets only the
    // duplicate made below.
    if (options.pipeAs >= 0 && ::pipe2(pipe, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.logPath.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.logPath.c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // Comes after the log redirection so that with pipeAs 1 the pipe replaces the log as stdout
    // while stderr still goes to the log.
    if (options.pipeAs >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], options.pipeAs);
    }
    std::vector<char*> arguments = argvOf(argv);
    pid_t pid = -1;
    const bool spawned =
        ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or reading would never reach end of file after the child
    // exits.
    if (options.pipeAs >= 0) {
        ::close(pipe[1]);
    }
    if (!spawned) {
        if (pipe[0] >= 0) {
            ::close(pipe[0]);
        }
        return std::nullopt;
    }
    return ChildProcess(pid, pipe[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exitCode_(other.exitCode_),
      pipe_(std::exchange(other.pipe_, -1)),
      buffered_(std::move(other.buffered_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The program held so far is stopped first, which can block for the grace period.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        exitCode_ = other.exitCode_;
        pipe_ = std::exchange(other.pipe_, -1);
        buffered_ = std::move(other.buffered_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stop();
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t end = 0;
    // One read may bring several lines: "a\nb" returns "a" and keeps "b" for the next call. Text
    // without a newline stays buffered when this gives up.
    while ((end = buffered_.find('\n')) == std::string::npos) {
        if (pipe_ < 0 || !readSome(pipe_, buffered_, deadline)) {
            return std::nullopt;
        }
    }
    std::string line = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    return line;
}

bool ChildProcess::exited() {
    return waitExit(std::chrono::milliseconds(0)).has_value();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
    if (pid_ > 0) {
        int status = -1;  // not an exit status, should waitpid leave it alone
        if (!reap(pid_, limit, &status)) {
            return std::nullopt;
        }
        // Forgetting the pid at once matters, as the system may give the number to another
        // process.
        pid_ = -1;
        // The initial -1 does not pass WIFEXITED, so a failed waitpid gives -1 as well.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exitCode_;
}

int ChildProcess::terminate(std::chrono::milliseconds limit) {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!waitExit(limit)) {
            kill();
        }
    }
    return exitCode_;
}

void ChildProcess::signal(int number) {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

void ChildProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        exitCode_ = -1;
    }
}

void ChildProcess::stop() {
    // The pipe is closed only after the program has ended, so its last writes do not hit a broken
    // pipe.
    terminate(kStopGrace);
    if (pipe_ >= 0) {
        ::close(pipe_);
        pipe_ = -1;
    }
}

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    std::optional<ChildProcess> child = ChildProcess::start(argv, {.pipeAs = STDOUT_FILENO});
    if (!child) {
        return {};
    }
    // Read to end of file first, so a chatty program never blocks on a full pipe.
    const auto deadline = Clock::now() + limit;
    ProgramResult result;
    while (readSome(child->pipe_, result.output, deadline)) {
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // At end of file the program may still be exiting, so it gets the rest of the limit; with none
    // left, one check is made. If it still runs, the result is -1 and the destructor of `child`
    // stops it, so the call can outlast `limit` by the grace period.
    result.exitCode = child->waitExit(std::max(left, std::chrono::milliseconds(0))).value_or(-1);
    return result;
}

std::string logTail(const std::string& path, std::size_t bytes) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // With 5000 bytes in the file and `bytes` 2000, the text from offset 3000 is returned; a file
    // that cannot be opened gives an empty string.
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace kelomar::test
