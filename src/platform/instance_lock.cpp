// SPDX-License-Identifier: Apache-2.0
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/localization.h"
#include "platform/folder_safety.h"
#include "platform/xdg_paths.h"

namespace kelomar {
namespace {

// Takes a non-blocking exclusive flock on this file and hands the open descriptor, which is the
// lock, to the returned InstanceLock, or turns the failure into a refusal that can describe
// itself.
constexpr const char* kFileName = "agent.lock";

}  // namespace

std::string InstanceLockRefusal::description() const {
    if (held) {
        return localized("Kelomar Dovevev ya está en marcha para este usuario.");
    }
    return localized("No se pudo tomar el bloqueo del agente ") + file.string() + ": " +
           std::strerror(error) + ".";
}

std::variant<InstanceLock, InstanceLockRefusal> InstanceLock::acquire(
    const std::filesystem::path& folder) {
    // The first to make the data folder, which holds the identity: private
    // from the start, whatever the umask.
    makePrivateFolder(folder);
    const std::filesystem::path file = folder / kFileName;
    // O_CLOEXEC matters to the lock: a program started by the agent would otherwise inherit the
    // descriptor and keep the flock after the agent ended. A symbolic link in the file's place
    // fails the open.
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return InstanceLockRefusal{fd.valid() && errno == EWOULDBLOCK, file, errno};
    }
    return InstanceLock(std::move(fd));
}

std::filesystem::path InstanceLock::defaultFolder() {
    return productDataFolder();
}

}  // namespace kelomar
