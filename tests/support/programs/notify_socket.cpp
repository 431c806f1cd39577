// SPDX-License-Identifier: Apache-2.0
#include "support/programs/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace kelomar::test {

// Receives a program's notifications on a datagram socket bound inside a temporary folder. The
// constructor binds the path that path() gives, so messages sent before next() is called wait in
// the socket.
NotifySocket::NotifySocket() : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string where = path();
    // The path must leave room for its terminating null: one as long as sun_path is already
    // refused.
    if (socket_ < 0 || where.size() >= sizeof address.sun_path) {
        throw std::runtime_error("cannot make the notification socket");
    }
    std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind the notification socket at " + where);
    }
}

NotifySocket::~NotifySocket() {
    ::close(socket_);
}

std::string NotifySocket::path() const {
    return (folder_.path() / "notify").string();
}

std::optional<std::string> NotifySocket::next(std::chrono::milliseconds limit) {
    pollfd ready{.fd = socket_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) {
        return std::nullopt;
    }
    std::array<char, 4096> message{};
    // Each call takes one datagram and cuts off what exceeds 4096 bytes. An empty datagram gives
    // an empty string, not an absent one.
    const ssize_t length = ::recv(socket_, message.data(), message.size(), 0);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(message.data(), static_cast<std::size_t>(length));
}

}  // namespace kelomar::test
