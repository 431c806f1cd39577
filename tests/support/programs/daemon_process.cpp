// SPDX-License-Identifier: Apache-2.0
#include "support/programs/daemon_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Starts a program with its standard streams redirected, then gathers what it prints and how it
// ends. Reading goes through readMore, which splits output into lines_ and holds an unfinished
// line in partial_; nextLine, saw and readToEnd call it in a loop against one deadline. Output is
// gathered only during those calls, so text() shows what they have read so far. running() notices
// an exit and stores its status, which exitCode and the destructor rely on.
extern char** environ;

namespace kelomar::test {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the null-terminated array posix_spawn expects. The pointers borrow the strings' own
// buffers, so `strings` must outlive the result and stay unchanged while it is used.
std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& string : strings) {
        pointers.push_back(const_cast<char*>(string.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The reading and the writing end of the daemon's stdout. A raw terminal, so
// that the text arrives as written, without "\r\n" for "\n".
std::pair<int, int> outputChannel(DaemonProcess::Output output) {
    int ends[2] = {-1, -1};
    if (output == DaemonProcess::Output::pipe) {
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        return {ends[0], ends[1]};
    }
    // openpty gives the controlling end first and the terminal second, matching a pipe's reading
    // and writing ends. It has no close-on-exec option, so the flag is set on both ends
    // afterwards.
    if (::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    termios mode{};
    ::tcgetattr(ends[1], &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(ends[1], TCSANOW, &mode);
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    return {ends[0], ends[1]};
}

}  // namespace

DaemonProcess::DaemonProcess(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, Output output,
                             const std::filesystem::path& errorLog, Input input)
    : errorLog_(errorLog) {
    const auto [reading, writing] = outputChannel(output);
    // A socket pair, so that a write after the daemon has gone fails
    // instead of raising SIGPIPE here.
    int inputEnds[2] = {-1, -1};
    if (input == Input::pipe &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputEnds) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    // dup2 leaves the copy without close-on-exec, so the child keeps its standard streams while
    // the descriptors they were copied from close when the program starts.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (input == Input::pipe) {
        ::posix_spawn_file_actions_adddup2(&actions, inputEnds[0], STDIN_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(&actions, writing, STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);
    // posix_spawn takes argv[0] as a path without searching PATH, and returns an error number
    // instead of setting errno. The result is held until the child's ends are closed, which both
    // outcomes need.
    const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    // Only the daemon writes: its end of output is ours once it exits.
    ::close(writing);
    output_ = reading;
    if (input == Input::pipe) {
        ::close(inputEnds[0]);
        input_ = inputEnds[1];
    }
    // A constructor that throws gets no destructor call, so the parent's ends have to be closed
    // here.
    if (failed != 0) {
        ::close(output_);
        closeInput();
        throw std::runtime_error("cannot start " + arguments.front());
    }
}

DaemonProcess::~DaemonProcess() {
    // running() reaps a child that has already exited and clears pid_, so the kill goes only to a
    // child not yet waited for, whose pid cannot have been reused.
    if (running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeOutput();
    closeInput();
}

// A partial send counts as failure too, although the daemon may then receive the start of `text`.
// Without Input::pipe, or after closeInput, input_ is -1 and nothing is sent.
bool DaemonProcess::writeInput(std::string_view text) {
    return input_ >= 0 && ::send(input_, text.data(), text.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(text.size());
}

void DaemonProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

void DaemonProcess::closeOutput() {
    if (output_ >= 0) {
        ::close(output_);
        // -1 makes later reads end at once and keeps the destructor from closing the same number
        // again.
        output_ = -1;
    }
}

bool DaemonProcess::readMore(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{output_, POLLIN, 0};
    // Time already up ends the reading even if data is waiting; a negative timeout would make poll
    // wait without limit.
    if (output_ < 0 || left.count() <= 0 ||
        ::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
        return false;
    }
    char chunk[4096];
    // A terminal with no writer left reports EIO rather than end of file.
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got <= 0) {
        return false;
    }
    partial_.append(chunk, static_cast<std::size_t>(got));
    std::size_t end = 0;
    // One chunk may finish several lines or none: with partial_ "ab" and a chunk "c\nd", lines_
    // gains "abc" and "d" stays for the next read.
    while ((end = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
    return true;
}

std::optional<std::string> DaemonProcess::nextLine(
    const std::function<bool(std::string_view)>& wanted, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        // Lines already kept are searched before any waiting. cursor_ lasts between calls and
        // passes rejected lines too: with lines a, b, c, a search for b leaves it at 2, so a later
        // search cannot return a.
        for (; cursor_ < lines_.size(); ++cursor_) {
            if (wanted(lines_[cursor_])) {
                return lines_[cursor_++];
            }
        }
        if (!readMore(deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> DaemonProcess::nextLineStartingWith(std::string_view prefix,
                                                               std::chrono::milliseconds limit) {
    return nextLine([prefix](std::string_view line) { return line.starts_with(prefix); }, limit);
}

bool DaemonProcess::saw(std::string_view line, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Starts from the first line on each call and leaves cursor_ alone, so lines nextLine has
    // passed still count and none are taken from it.
    std::size_t checked = 0;
    while (true) {
        for (; checked < lines_.size(); ++checked) {
            if (lines_[checked] == line) {
                return true;
            }
        }
        if (!readMore(deadline)) {
            return false;
        }
    }
}

bool DaemonProcess::readToEnd(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (readMore(deadline)) {
    }
    return Clock::now() < deadline;
}

std::string DaemonProcess::text() const {
    std::string text;
    for (const std::string& line : lines_) {
        text += line + '\n';
    }
    return text + partial_;
}

std::string DaemonProcess::errors() const {
    std::ifstream file(errorLog_);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void DaemonProcess::signal(int number) const {
    ::kill(pid_, number);
}

std::optional<int> DaemonProcess::exitCode(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // running() is asked before the clock, so a program that has already exited gives its code
    // even with a limit of zero. status_ outlives the reaping, so repeated calls agree.
    while (running()) {
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status_) ? std::optional(WEXITSTATUS(status_)) : std::nullopt;
}

bool DaemonProcess::running() {
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. That
    // call reaps it, so pid_ is cleared in the same step.
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
    }
    return pid_ > 0;
}

std::vector<std::string> isolatedEnvironment(const std::filesystem::path& root,
                                             bool keepSessionBus) {
    constexpr std::array<std::string_view, 8> kReplaced = {"HOME",
                                                           "XDG_DATA_HOME",
                                                           "XDG_CONFIG_HOME",
                                                           "XDG_RUNTIME_DIR",
                                                           "DISPLAY",
                                                           "DBUS_SESSION_BUS_ADDRESS",
                                                           "DBUS_SYSTEM_BUS_ADDRESS",
                                                           "WAYLAND_DISPLAY"};
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view entry = *variable;
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool keptBus = keepSessionBus && name == "DBUS_SESSION_BUS_ADDRESS";
        if (keptBus || std::ranges::find(kReplaced, name) == kReplaced.end()) {
            environment.emplace_back(entry);
        }
    }
    // The folders are only named here, not created. DISPLAY, WAYLAND_DISPLAY and, unless kept, the
    // session bus address get no new value.
    const std::string folder = root.string();
    environment.insert(
        environment.end(),
        {"HOME=" + folder + "/home", "XDG_DATA_HOME=" + folder + "/data",
         "XDG_CONFIG_HOME=" + folder + "/config", "XDG_RUNTIME_DIR=" + folder + "/runtime",
         "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + folder + "/no-system-bus"});
    return environment;
}

DaemonRun runDaemon(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, DaemonProcess::Output output,
                    const std::filesystem::path& errorLog, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    DaemonProcess daemon(arguments, environment, output, errorLog);
    // Reading comes before waiting for the exit, since a daemon that fills the pipe with nobody
    // reading would block and not exit. Both share one limit: with 5 s allowed and 2 s spent
    // reading, 3 s remain.
    daemon.readToEnd(limit);
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    const std::optional<int> exitCode =
        daemon.exitCode(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    return {.exitCode = exitCode, .output = daemon.text(), .errors = daemon.errors()};
}

}  // namespace kelomar::test
