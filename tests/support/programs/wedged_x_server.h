// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace kelomar::test {

// An X display whose server is wedged: it takes connections and never
// answers. A UNIX socket listening under X's abstract name for a display
// number no server uses. Lifetime: stops listening, and drops the
// connections it took, when destroyed. Not thread-safe.
//
//     WedgedXServer wedged;
//     ASSERT_FALSE(wedged.display().empty());
class WedgedXServer {
  public:
    WedgedXServer() {
        for (int number = kFirstNumber; number < kFirstNumber + 1000 && !listener_; ++number) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            // A server may listen on the file alone; its clients would find
            // this socket first.
            if (std::filesystem::exists(path)) {
                continue;
            }
            FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, path.data(), path.size());
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                ::listen(listener.get(), 16) == 0) {
                listener_.emplace(std::move(listener));
                display_ = ":" + std::to_string(number);
            }
        }
    }

    // The display name, e.g. ":300"; empty when no number was free.
    const std::string& display() const { return display_; }

    // Takes connections, answering none, until `count` have come in all;
    // false when `limit` passes first.
    bool waitForClients(std::size_t count, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (clients_.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd incoming{listener_->get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&incoming, 1, static_cast<int>(left.count())) != 1) {
                return false;
            }
            clients_.emplace_back(::accept4(listener_->get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
        return true;
    }

  private:
    // Above the numbers X servers and their tests take first.
    static constexpr int kFirstNumber = 300;

    std::optional<FileDescriptor> listener_;
    std::vector<FileDescriptor> clients_;
    std::string display_;
};

}  // namespace kelomar::test
