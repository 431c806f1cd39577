// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/environment/temp_folder.h"
#include "support/programs/child_process.h"

namespace kelomar::test {

// One of the VNC servers people run besides x11vnc, on 127.0.0.1 at a port of
// its own, without a password; accepting viewers once made. Lifetime:
// stopped when destroyed. Not thread-safe.
//
//     auto server = VNCServer::tigerVNC();
//     if (!server->failure().empty()) GTEST_SKIP() << server->failure();
class VNCServer {
  public:
    // TigerVNC's X server, Xtigervnc, with one screen of 1280×800; display()
    // names it.
    static std::unique_ptr<VNCServer> tigerVNC();
    // TigerVNC's scraping server, x0vncserver (what x0tigervncserver runs),
    // sharing the X display `display`.
    static std::unique_ptr<VNCServer> tigerVNCScraping(const std::string& display);
    // wayvnc sharing the Wayland compositor listening on `socket`.
    static std::unique_ptr<VNCServer> wayvnc(const std::filesystem::path& socket);

    // Why the server is not running; empty when it is.
    const std::string& failure() const { return failure_; }
    std::uint16_t port() const { return port_; }
    // The X display it serves as, for Xtigervnc.
    const std::string& display() const { return display_; }

  private:
    VNCServer() = default;
    // Starts `argv` (every "{port}" replaced by a free port) and waits until it
    // takes connections; with `displayFd`, first reads the display number it
    // writes there.
    void start(const std::string& name, std::vector<std::string> argv, int displayFd = -1);

    TempFolder folder_;
    std::optional<ChildProcess> server_;
    std::uint16_t port_ = 0;
    std::string display_;
    std::string failure_;
};

}  // namespace kelomar::test
