// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/environment/temp_folder.h"
#include "support/programs/daemon_process.h"

namespace kelomar::test {

// A home of the daemon's own in a temporary folder: the home and XDG folders
// isolatedEnvironment() points the daemon at, and where in them it keeps its
// preferences, identity and control socket. Lifetime: removed with its
// content when destroyed. Not thread-safe.
class DaemonHome {
  public:
    DaemonHome() {
        for (const char* folder : {"home", "data", "config", "runtime"}) {
            std::filesystem::create_directories(root_.path() / folder);
        }
    }

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path preferencesFile() const {
        return root() / "config" / "kelomar-dovevev" / "preferences.json";
    }
    // Where the daemon keeps its identity without a session bus, and its lock.
    std::filesystem::path credentialFolder() const { return root() / "data" / "kelomar-dovevev"; }
    // Where the running daemon's control socket is.
    std::filesystem::path controlFolder() const { return root() / "runtime" / "kelomar-dovevev"; }

    // The daemon's environment in this home (see isolatedEnvironment).
    std::vector<std::string> environment(bool keepSessionBus = false) const {
        return isolatedEnvironment(root(), keepSessionBus);
    }
    // A file of its own for the stderr of the next run.
    std::filesystem::path nextLog() {
        return root() / ("stderr-" + std::to_string(++logs_) + ".log");
    }

  private:
    TempFolder root_;
    int logs_ = 0;
};

}  // namespace kelomar::test
