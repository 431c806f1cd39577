// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelomar::test {

// The daemon as a child process with a given environment, its stdin
// /dev/null or a stream the test writes, its stdout a pipe or a
// pseudo-terminal (which it takes for a user's terminal), its stderr
// appended to a file. Every line read from its stdout is kept, in order.
// Lifetime: the destructor kills it (SIGKILL) unless it has exited, and reaps
// it. Not thread-safe.
class DaemonProcess {
  public:
    enum class Output { pipe, terminal };
    enum class Input { none, pipe };

    // Throws std::runtime_error when the program cannot be started.
    DaemonProcess(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, Output output,
                  const std::filesystem::path& errorLog, Input input = Input::none);
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;
    ~DaemonProcess();

    // The first line not returned by an earlier call that satisfies `wanted`,
    // read as needed; lines passed over stay in lines(). Absent when the
    // output ends or `limit` passes first.
    std::optional<std::string> nextLine(const std::function<bool(std::string_view)>& wanted,
                                        std::chrono::milliseconds limit);
    std::optional<std::string> nextLineStartingWith(std::string_view prefix,
                                                    std::chrono::milliseconds limit);
    // Whether `line` is among every line read, waiting for it up to `limit`.
    bool saw(std::string_view line, std::chrono::milliseconds limit);

    // Reads to the end of the output (the program exits or closes it); false
    // when `limit` passes first.
    bool readToEnd(std::chrono::milliseconds limit);
    const std::vector<std::string>& lines() const { return lines_; }
    // Every line read, each with its newline, and an unterminated rest.
    std::string text() const;
    // What it wrote to stderr so far.
    std::string errors() const;

    // Closes this end of its stdout, as when whatever read it goes away.
    void closeOutput();
    // Writes `text` to its stdin (Input::pipe); false when it cannot.
    bool writeInput(std::string_view text);
    // Closes this end of its stdin: its input ends.
    void closeInput();
    void signal(int number) const;
    // The exit code once the program exits within `limit`; absent when it
    // is still running then, or when a signal ended it.
    std::optional<int> exitCode(std::chrono::milliseconds limit);
    bool running();

  private:
    // Reads what is there into lines_ within `deadline`; false at the end
    // of the output or when time is up.
    bool readMore(std::chrono::steady_clock::time_point deadline);

    std::filesystem::path errorLog_;
    pid_t pid_ = -1;
    int status_ = 0;
    int output_ = -1;
    int input_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t cursor_ = 0;
};

// What a program that exits by itself printed.
struct DaemonRun {
    std::optional<int> exitCode;
    std::string output;  // stdout
    std::string errors;  // stderr
};

// The test's own environment (sanitizer options, say) with folders under
// `root` instead of the variables that would lead the daemon to this user's
// things: home, XDG folders, display and buses. `keepSessionBus` keeps the
// test's session bus (for a start as from the desktop).
std::vector<std::string> isolatedEnvironment(const std::filesystem::path& root,
                                             bool keepSessionBus = false);

// Runs the program to its end (killing it after `limit`).
DaemonRun runDaemon(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, DaemonProcess::Output output,
                    const std::filesystem::path& errorLog, std::chrono::milliseconds limit);

}  // namespace kelomar::test
