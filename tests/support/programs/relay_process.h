// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/programs/child_process.h"

namespace kelomar::test {

// The built kelomar-relay, run by a test on 127.0.0.1 at a port the system
// picks; stdout and stderr go to a file of its own so that the test can read
// every line the relay wrote. Lifetime: the destructor kills a relay still
// running and removes the file. Not thread-safe.
class RelayProcess {
  public:
    // Starts the relay with `flags` (after --listen 127.0.0.1:`port`, 0: one
    // the system picks) and waits for its first line, which names the port.
    // `launcher` goes before the program, e.g. {"prlimit", "--nofile=32"}.
    // A given port lets a test start a relay again where one stopped.
    // Throws std::runtime_error when it does not start.
    explicit RelayProcess(const std::vector<std::string>& flags,
                          const std::vector<std::string>& launcher = {}, std::uint16_t port = 0);
    ~RelayProcess();

    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    std::uint16_t port() const { return port_; }

    // Sends SIGTERM and waits up to `limit` for the exit; its exit status, or
    // -1 when it was still running (then killed) or died of a signal. Later
    // calls return the same status.
    int terminate(std::chrono::milliseconds limit);

    // Sends the relay `number` (SIGHUP, say).
    void signal(int number) { child_->signal(number); }

    // Everything the relay has written so far.
    std::string output() const;

  private:
    std::string logPath_;
    std::optional<ChildProcess> child_;
    std::uint16_t port_ = 0;
};

// Runs the relay with `arguments` to its end; its exit status and output.
struct RelayRun {
    int exitCode;
    std::string output;
};
RelayRun runRelay(const std::vector<std::string>& arguments);

}  // namespace kelomar::test
