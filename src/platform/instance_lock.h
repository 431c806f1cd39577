// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "platform/file_descriptor.h"

namespace kelomar {

// Why the agent's lock was not taken.
struct InstanceLockRefusal {
    // True when another process holds it: the user's agent runs there. False
    // when it could not be taken at all (a read-only lock file, say), which
    // says nothing about a running agent.
    bool held = false;
    std::filesystem::path file;
    int error = 0;

    std::string description() const;
};

// Proof that this process is the user's one running agent, whichever program
// runs it (tray application or daemon): an exclusive lock on a file in the
// product's data folder, released when the object is destroyed or the
// process ends in any way. Two agents at once would each think they own the
// host identity. Nothing is read from or written to the file: the running
// agent is reached through its control socket (ControlSocket), never through
// a process id.
class InstanceLock {
  public:
    // Takes the lock in `folder`, or says why not: held by another process,
    // or not to be taken at all.
    static std::variant<InstanceLock, InstanceLockRefusal> acquire(
        const std::filesystem::path& folder);
    // The folder the product's agents lock: its data folder.
    static std::filesystem::path defaultFolder();

  private:
    explicit InstanceLock(FileDescriptor file) : file_(std::move(file)) {}

    FileDescriptor file_;
};

}  // namespace kelomar
