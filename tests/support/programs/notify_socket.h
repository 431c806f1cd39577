// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/environment/temp_folder.h"

namespace kelomar::test {

// A unix datagram socket of the test's own where a program sends what it
// tells systemd (sd_notify): give the program NOTIFY_SOCKET=<path()>.
// Lifetime: the socket and its folder go with the object. Not thread-safe.
class NotifySocket {
  public:
    // Throws std::runtime_error when the socket cannot be made.
    NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    ~NotifySocket();

    std::string path() const;
    // "NOTIFY_SOCKET=<path>", for a program's environment.
    std::string environment() const { return "NOTIFY_SOCKET=" + path(); }

    // The next message, one datagram ("READY=1", say); absent when none
    // comes within `limit`.
    std::optional<std::string> next(std::chrono::milliseconds limit);

  private:
    TempFolder folder_;
    int socket_ = -1;
};

}  // namespace kelomar::test
