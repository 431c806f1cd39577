// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/environment/temp_folder.h"
#include "support/programs/child_process.h"

namespace kelomar::test {

// A VNC server sharing an X display (say, an Xvfb's) on 127.0.0.1 and ::1
// only, without a password, to any number of clients, one after the other
// or at once. Listening once constructed; stopped when destroyed. Not
// thread-safe.
class X11vnc {
  public:
    explicit X11vnc(const std::string& display);

    // Why the server is not running; empty when it is.
    const std::string& failure() const { return failure_; }

    // The TCP port it listens on.
    std::uint16_t port() const { return port_; }

    // Kills the server at once, as a crash would end it.
    void kill() { server_->kill(); }

  private:
    TempFolder folder_;
    std::optional<ChildProcess> server_;
    std::uint16_t port_ = 0;
    std::string failure_;
};

}  // namespace kelomar::test
