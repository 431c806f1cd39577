#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace kelomar::test {

// Mount points of this test process's own: the process moves into a mount
// namespace of its own, so what it mounts is seen only by it and the programs
// it starts, and goes away with it. Lets a test make a folder read-only for
// root too, or full. Needs root (CAP_SYS_ADMIN) and a process that has not
// started threads yet; failure() says why when that is not so.
//
//     PrivateMounts mounts;
//     if (!mounts.failure().empty()) GTEST_SKIP() << mounts.failure();
class PrivateMounts {
  public:
    PrivateMounts() {
        if (::unshare(CLONE_NEWNS) != 0) {
            failure_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failure_ = std::string("making / private: ") + std::strerror(errno);
        }
    }

    // Why the namespace could not be had; empty when it could.
    const std::string& failure() const { return failure_; }

    // `path`, a folder or a file, as it is, but it cannot be written,
    // replaced or removed.
    bool readOnly(const std::filesystem::path& path) {
        return ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
                   0;
    }

  private:
    std::string failure_;
};

}  // namespace kelomar::test
