#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "platform/xdg_paths.h"

namespace kelomar {
namespace {

constexpr const char* kFileName = "agent.lock";

}  // namespace

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path file = folder / kFileName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Without the id the lock still holds; only `holder` cannot name us.
    [[maybe_unused]] const bool written =
        ::ftruncate(fd, 0) == 0 && ::write(fd, pid.data(), pid.size()) > 0;
    return InstanceLock(fd);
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

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace kelomar
