// SPDX-License-Identifier: Apache-2.0
#include "support/programs/xvfb.h"

#include <chrono>
#include <vector>

namespace kelomar::test {
namespace {

constexpr auto kXvfbStartLimit = std::chrono::seconds(20);
constexpr int kDisplayFd = 3;

}  // namespace

Xvfb::Xvfb(const std::string& display) {
    const std::string log = (folder_.path() / "xvfb.log").string();
    // -displayfd: the server writes its display number there once it accepts
    // connections, having taken the first free one unless given one.
    // -noreset keeps RandR monitors set by one client after it disconnects.
    std::vector<std::string> command = {"Xvfb"};
    if (!display.empty()) {
        command.push_back(display);
    }
    command.insert(command.end(),
                   {"-displayfd", std::to_string(kDisplayFd), "-screen", "0", "1280x800x24",
                    "+extension", "RANDR", "-nolisten", "tcp", "-noreset"});
    server_ = ChildProcess::start(command, {.logPath = log, .pipeAs = kDisplayFd});
    if (!server_) {
        failure_ = "Xvfb cannot be started (is it installed?)";
        return;
    }
    std::optional<std::string> number = server_->readLine(kXvfbStartLimit);
    if (!number || number->empty()) {
        server_.reset();
        failure_ = "Xvfb did not start: " + logTail(log);
        return;
    }
    display_ = ":" + *number;
}

}  // namespace kelomar::test
