// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kelomar::test {

// Mount points of this test process's own: the process moves into a mount
// namespace of its own, so what it mounts is seen only by it and the programs
// it starts, and goes away with it; the destructor takes the mounts back.
// Lets a test make a file or folder read-only for root too, or give it a
// small file system of its own to fill up. Needs root
// (CAP_SYS_ADMIN) and a process that has not started threads yet; failure()
// says why when that is not so. Outlive it with the folders it mounts on.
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

    // Takes back every mount made here, so the folders under them can go.
    ~PrivateMounts() {
        for (auto path = mounted_.rbegin(); path != mounted_.rend(); ++path) {
            ::umount2(path->c_str(), MNT_DETACH);
        }
    }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    // Why the namespace could not be had; empty when it could.
    const std::string& failure() const { return failure_; }

    // `path`, a folder or a file, as it is, but it cannot be written,
    // replaced or removed.
    bool readOnly(const std::filesystem::path& path) {
        if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
        mounted_.push_back(path);
        return ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
               0;
    }

    // An empty file system of `bytes` (whole pages) mounted on the folder
    // `path`, so that writing more than that fails with ENOSPC.
    bool smallFileSystem(const std::filesystem::path& path, std::size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            return false;
        }
        mounted_.push_back(path);
        return true;
    }

  private:
    std::string failure_;
    std::vector<std::filesystem::path> mounted_;
};

// Writes `path` until its file system has no room left; the errno that
// stopped it (ENOSPC when it filled up).
inline int fillUp(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    const std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    return error;
}

}  // namespace kelomar::test
