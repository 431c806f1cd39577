// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/environment/temp_folder.h"
#include "support/programs/child_process.h"

namespace kelomar::test {

// A Wayland compositor with no screen: sway on wlroots' headless backend and
// pixman renderer, its outputs set up by `config` (sway configuration lines),
// listening in a runtime folder of its own. Sway refuses to run as root, so a
// test running as root has it run as an unprivileged system user, made on
// first use. Lifetime: stopped when destroyed. Not thread-safe.
//
//     HeadlessSway sway(2, "output HEADLESS-1 resolution 1280x800\n");
//     if (!sway.failure().empty()) GTEST_SKIP() << sway.failure();
class HeadlessSway {
  public:
    HeadlessSway(int outputs, const std::string& config);

    // Why the compositor is not running; empty when it is.
    const std::string& failure() const { return failure_; }

    // The path of its Wayland socket.
    const std::filesystem::path& socket() const { return socket_; }

    // Runs one sway command ("create_output", "output HEADLESS-2 scale 2");
    // whether sway carried it out.
    bool command(const std::string& command);

    // Stops the compositor, as a session ending would.
    void stop() { sway_.reset(); }

  private:
    TempFolder folder_;
    std::optional<ChildProcess> sway_;
    std::filesystem::path socket_;
    std::filesystem::path ipc_;
    std::string failure_;
};

}  // namespace kelomar::test
