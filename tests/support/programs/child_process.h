// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelomar::test {

// What runProgram() saw.
struct ProgramResult {
    int exitCode = -1;   // -1 when it did not exit by itself in time
    std::string output;  // stdout
};

// A program a test runs in the background. Spawned rather than forked, as
// the test process may run library threads. Lifetime: the destructor stops it
// (SIGTERM, SIGKILL after a grace period) and reaps it. Not thread-safe.
class ChildProcess {
  public:
    struct Options {
        // Where stderr, and stdout unless piped, go (appended); empty: inherited.
        std::string logPath;
        // A pipe the program writes to as this descriptor number (3 or up),
        // or its stdout (1); -1: none. Read it with readLine().
        int pipeAs = -1;
    };

    // Runs argv[0], found in PATH, with this process's environment;
    // std::nullopt when it cannot be started at all.
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv,
                                             const Options& options);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    // The next line the program writes to its pipe, without the newline;
    // std::nullopt when it closes the pipe (exits) or `limit` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);

    // Whether the program has exited (it is reaped then).
    bool exited();

    // Waits up to `limit` for the program to exit by itself: its exit code,
    // -1 when a signal ended it; std::nullopt while it still runs. Once it is
    // gone, every call gives the same answer.
    std::optional<int> waitExit(std::chrono::milliseconds limit);

    // Sends SIGTERM and waits up to `limit` for the exit, then kills it: the
    // exit code as waitExit gives it, -1 when it had to be killed.
    int terminate(std::chrono::milliseconds limit);

    // Kills the program at once (SIGKILL), as a crash would end it.
    void kill();

    // Sends it `number` (SIGHUP, say) while it runs; nothing once it is gone.
    void signal(int number);

    // Stops the program and waits for it; does nothing when it is gone.
    void stop();

  private:
    friend ProgramResult runProgram(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds limit);

    ChildProcess(pid_t pid, int pipe) : pid_(pid), pipe_(pipe) {}

    pid_t pid_ = -1;
    int exitCode_ = -1;
    int pipe_ = -1;
    std::string buffered_;
};

// Runs argv to completion, stderr inherited, killing it after `limit`.
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The last `bytes` bytes of a log file, for failure messages.
std::string logTail(const std::string& path, std::size_t bytes = 2000);

}  // namespace kelomar::test
