#include "support/x11vnc.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kelomar::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
// Another program may take the free port between our look and x11vnc's bind.
constexpr int kAttempts = 3;

// A TCP port free on the loopback interface right now; 0 when none is found.
std::uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

}  // namespace

X11vnc::X11vnc(const std::string& display) {
    const std::string log = (folder_.path() / "x11vnc.log").string();
    for (int attempt = 0; attempt < kAttempts && port_ == 0; ++attempt) {
        const std::uint16_t port = freeLoopbackPort();
        // It prints "PORT=<port>" on stdout once it listens.
        server_ =
            ChildProcess::start({"x11vnc", "-display", display, "-rfbport", std::to_string(port),
                                 "-localhost", "-nopw", "-forever", "-shared"},
                                {.logPath = log, .pipeAs = STDOUT_FILENO});
        if (!server_) {
            failure_ = "x11vnc cannot be started (is it installed?)";
            return;
        }
        while (std::optional<std::string> line = server_->readLine(kStartLimit)) {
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
