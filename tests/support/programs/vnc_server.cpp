// SPDX-License-Identifier: Apache-2.0
#include "support/programs/vnc_server.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "platform/file_descriptor.h"
#include "support/programs/loopback_port.h"

namespace kelomar::test {
namespace {

using Clock = std::chrono::steady_clock;

// start() can spend this twice, once on the display number and once on the port, so Xtigervnc may
// take up to 40 seconds to fail.
constexpr auto kVncServerStartLimit = std::chrono::seconds(20);

}  // namespace

// The 3 after -displayfd and the last argument of start() name the same descriptor and must change
// together; otherwise start() waits for a number that never reaches its pipe.
std::unique_ptr<VNCServer> VNCServer::tigerVNC() {
    // The constructor is private, which std::make_unique cannot reach, hence the plain new.
    std::unique_ptr<VNCServer> server(new VNCServer);
    server->start(
        "Xtigervnc",
        {"Xtigervnc", "-displayfd", "3", "-geometry", "1280x800", "-depth", "24", "-rfbport",
         "{port}", "-localhost", "-SecurityTypes", "None", "-AlwaysShared", "-nolisten", "tcp"},
        3);
    return server;
}

std::unique_ptr<VNCServer> VNCServer::tigerVNCScraping(const std::string& display) {
    std::unique_ptr<VNCServer> server(new VNCServer);
    server->start("x0vncserver", {"x0vncserver", "-display", display, "-rfbport", "{port}",
                                  "-localhost", "-SecurityTypes", "None", "-AlwaysShared"});
    return server;
}

// The variables are set through env, so they reach wayvnc alone and the test's own environment
// stays as it was.
std::unique_ptr<VNCServer> VNCServer::wayvnc(const std::filesystem::path& socket) {
    std::unique_ptr<VNCServer> server(new VNCServer);
    // An empty configuration: no authentication, whatever the user running
    // the tests has in ~/.config/wayvnc.
    const std::filesystem::path config = server->folder_.path() / "config";
    FileDescriptor(::creat(config.c_str(), 0600));
    server->start("wayvnc",
                  {"env", "WAYLAND_DISPLAY=" + socket.string(),
                   "XDG_RUNTIME_DIR=" + socket.parent_path().string(), "wayvnc",
                   "--config=" + config.string(), "--disable-input", "127.0.0.1", "{port}"});
    return server;
}

// Failures are reported through failure_ rather than thrown, so that a test can skip itself. On
// each failing path server_ is left empty. port_ is set before the start and says nothing about
// success.
void VNCServer::start(const std::string& name, std::vector<std::string> argv, int displayFd) {
    const std::string log = (folder_.path() / (name + ".log")).string();
    port_ = freeLoopbackPort();
    for (std::string& argument : argv) {
        if (argument == "{port}") {
            argument = std::to_string(port_);
        }
    }
    server_ = ChildProcess::start(argv, {.logPath = log, .pipeAs = displayFd});
    if (!server_) {
        failure_ = name + " cannot be started (is it installed?)";
        return;
    }
    // The server writes only the number, so "7" becomes ":7". No line, or an empty one, counts as
    // a failed start, and the log's end goes into the message.
    if (displayFd >= 0) {
        const std::optional<std::string> number = server_->readLine(kVncServerStartLimit);
        if (!number || number->empty()) {
            server_.reset();
            failure_ = name + " did not start: " + logTail(log);
            return;
        }
        display_ = ":" + *number;
    }
    const auto deadline = Clock::now() + kVncServerStartLimit;
    // A server that exits ends the loop early, so a refused option is reported without waiting for
    // the whole limit.
    while (Clock::now() < deadline && !server_->exited()) {
        if (loopbackAccepts(port_)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached only when the server exited or the time ran out, since a successful connection
    // returns from inside the loop.
    server_.reset();
    failure_ = name + " did not start: " + logTail(log);
}

}  // namespace kelomar::test
