// SPDX-License-Identifier: Apache-2.0
#include "platform/folder_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/localization.h"
#include "platform/file_descriptor.h"

namespace kelomar {
namespace {

constexpr mode_t kPrivateMode = 0700;

std::string othersMayWrite() {
    return localized("otros usuarios pueden escribir en ella");
}

std::string anotherUsers() {
    return localized("es de otro usuario");
}

}  // namespace

bool makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), kPrivateMode) == 0) {
        // The umask may have taken the owner's bits too; never the link that
        // could have replaced the new folder meanwhile.
        FileDescriptor created(
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return created.valid() && ::fchmod(created.get(), kPrivateMode) == 0;
    }
    struct stat status {};
    return errno == EEXIST && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<UnsafePath> unsafeFolder(const std::filesystem::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return std::nullopt;
    }
    if (S_ISLNK(status.st_mode)) {
        return UnsafePath{folder, localized("es un enlace simbólico")};
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    // Unlike the folders above, the user's own folder is no one else's to
    // write, sticky or not: a file planted there could pass for an item.
    if (status.st_uid != ::geteuid()) {
        return UnsafePath{folder, anotherUsers()};
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return UnsafePath{folder, othersMayWrite()};
    }
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (error) {
        return UnsafePath{folder, localized("no se pudo comprobar: ") + error.message()};
    }
    for (std::filesystem::path above = real.parent_path();; above = above.parent_path()) {
        if (::stat(above.c_str(), &status) != 0) {
            return UnsafePath{above, localized("no se pudo comprobar: ") +
                                         std::generic_category().message(errno)};
        }
        if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
            return UnsafePath{above, anotherUsers()};
        }
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
            return UnsafePath{above, othersMayWrite()};
        }
        if (above == above.root_path()) {
            return std::nullopt;
        }
    }
}

}  // namespace kelomar
