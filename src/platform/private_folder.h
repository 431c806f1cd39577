// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "platform/file_descriptor.h"

namespace kelomar {

// Why a folder that must be the user's alone is not used.
struct PrivateFolderProblem {
    std::filesystem::path folder;
    // The errno of a folder that could not be made or opened; 0 when it was
    // opened and failed a check.
    int error = 0;
    std::string reason;

    // Whether there is simply no folder yet.
    bool missing() const { return error == ENOENT; }
    // "No se usa la carpeta <folder>: <reason>."
    std::string description() const;
};

// A folder only this user can enter, for files other users must not reach or
// replace (a socket, say). Opened once, without following a symbolic link,
// and checked through that descriptor: a folder, owned by the effective user,
// with no permission at all for group or others. Names inside it are then
// reached through the descriptor (`pathOf`), so a folder swapped in after the
// check is never used.
//
// Threading: any thread. Lifetime: move-only; owns the descriptor.
class PrivateFolder {
  public:
    // Opens and checks `folder`; with `create`, makes it first (mode 0700)
    // when it is missing. Its parent must exist. A folder that fails a check
    // is left as it is.
    static std::variant<PrivateFolder, PrivateFolderProblem> open(
        const std::filesystem::path& folder, bool create);

    const std::filesystem::path& path() const { return path_; }
    // The open folder, for the "*at" calls.
    int fd() const { return fd_.get(); }
    // `name` inside this folder, for calls that take a path (bind, connect):
    // through /proc/self/fd, so that it names the folder that was checked
    // whatever its path leads to now, and stays short however deep it is.
    std::string pathOf(std::string_view name) const;

  private:
    PrivateFolder(std::filesystem::path path, FileDescriptor fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    FileDescriptor fd_;
};

}  // namespace kelomar
