#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "platform/file_descriptor.h"

namespace kelomar {

// Proof that this process is the user's one running agent, whichever program
// runs it (tray application or daemon): an exclusive lock on a file in the
// product's data folder, released when the object is destroyed or the
// process ends in any way. The holder writes its process id into the file.
// Two agents at once would each think they own the
// host identity.
class InstanceLock {
  public:
    // Absent when another process holds the lock (or it cannot be taken).
    static std::optional<InstanceLock> acquire(const std::filesystem::path& folder);
    // The process holding the lock, as it wrote itself into the file.
    static std::optional<pid_t> holder(const std::filesystem::path& folder);
    // The folder the product's agents lock: its data folder.
    static std::filesystem::path defaultFolder();

  private:
    explicit InstanceLock(FileDescriptor file) : file_(std::move(file)) {}

    FileDescriptor file_;
};

}  // namespace kelomar
