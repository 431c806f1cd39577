#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelomar::test {

// Mount points of this test process's own: the process moves into a mount
// namespace of its own, so what it mounts is seen only by it and the programs
// it starts, and goes away with it; the destructor takes the mounts back.
// Lets a test make a file or folder read-only, or a disk full, for root too. Needs root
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

    // An empty, tiny file system on the folder `path`, then filled up:
    // whatever is written there next fails with ENOSPC until something in
    // it is removed. `keep` (name, contents) is written first.
    bool fullDisk(const std::filesystem::path& path,
                  const std::vector<std::pair<std::string, std::string>>& keep = {}) {
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            return false;
        }
        mounted_.push_back(path);
        for (const auto& [name, contents] : keep) {
            std::ofstream(path / name, std::ios::binary) << contents;
            std::filesystem::permissions(path / name, std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
        }
        std::ofstream filler(path / ".filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            filler.flush();
        }
        return true;
    }

  private:
    std::string failure_;
    std::vector<std::filesystem::path> mounted_;
};

}  // namespace kelomar::test
