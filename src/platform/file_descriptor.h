// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <unistd.h>

#include <utility>

namespace kelomar {

// Owns a POSIX file descriptor and closes it when the scope ends, whichever
// way it ends. Move-only.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, reporting the error a deferred write may surface here.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
    // Gives the descriptor up to a new owner, who closes it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace kelomar
