#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>

#include "platform/folder_safety.h"
#include "platform/xdg_paths.h"

namespace kelomar {
namespace {

constexpr const char* kFileName = "agent.lock";

}  // namespace

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& folder) {
    // The first to make the data folder, which holds the identity: private
    // from the start, whatever the umask.
    makePrivateFolder(folder);
    const std::filesystem::path file = folder / kFileName;
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::nullopt;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Without the id the lock still holds; only `holder` cannot name us.
    [[maybe_unused]] const bool written =
        ::ftruncate(fd.get(), 0) == 0 && ::write(fd.get(), pid.data(), pid.size()) > 0;
    return InstanceLock(std::move(fd));
}

std::optional<pid_t> InstanceLock::holder(const std::filesystem::path& folder) {
    std::ifstream file(folder / kFileName);
    long pid = 0;
    if (file >> pid && pid > 0) {
        return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

std::filesystem::path InstanceLock::defaultFolder() {
    return productDataFolder();
}

}  // namespace kelomar
