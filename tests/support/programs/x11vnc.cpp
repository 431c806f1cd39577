// SPDX-License-Identifier: Apache-2.0
#include "support/programs/x11vnc.h"

#include <unistd.h>

#include <chrono>

#include "support/programs/loopback_port.h"
#include "support/programs/vnc_server.h"

namespace kelomar::test {
namespace {

// Applies to each line read, not to the whole start: every line x11vnc prints begins a new wait.
constexpr auto kX11vncStartLimit = std::chrono::seconds(20);
// Another program may take the free port between our look and x11vnc's bind.
constexpr int kAttempts = 3;

}  // namespace

// port_ doubles as the success mark. It stays 0 until x11vnc confirms the port, which both ends
// the attempts and decides whether failure_ is set.
X11vnc::X11vnc(const std::string& display) {
    const std::string log = (folder_.path() / "x11vnc.log").string();
    for (int attempt = 0; attempt < kAttempts && port_ == 0; ++attempt) {
        const std::uint16_t port = freeLoopbackPort();
        // It prints "PORT=<port>" on stdout once it listens.
        server_ =
            ChildProcess::start({"x11vnc", "-display", display, "-rfbport", std::to_string(port),
                                 "-localhost", "-nopw", "-forever", "-shared"},
                                {.logPath = log, .pipeAs = STDOUT_FILENO});
        // A program that cannot be started would fail on any port, so no further attempt is made.
        if (!server_) {
            failure_ = "x11vnc cannot be started (is it installed?)";
            return;
        }
        // Other lines are skipped, and with port 5950 only "PORT=5950" counts. When no line comes
        // any more, the loop ends with port_ still 0 and the next attempt takes a new port.
        while (std::optional<std::string> line = server_->readLine(kX11vncStartLimit)) {
            if (*line == "PORT=" + std::to_string(port)) {
                port_ = port;
                break;
            }
        }
    }
    if (port_ == 0) {
        server_.reset();
        failure_ = "x11vnc did not start: " + logTail(log);
    }
}

}  // namespace kelomar::test
