// SPDX-License-Identifier: Apache-2.0
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/localization.h"

namespace kelomar {
namespace {

// Makes a folder with this mode if asked, opens it and judges the open descriptor, returning
// either a PrivateFolder that owns it or the reason it is refused.
constexpr mode_t kFolderMode = 0700;

// Why `status` is not a folder of this user's alone; empty when it is.
std::string problemWith(const struct stat& status) {
    // Judged first, so that a link is named as such rather than as something that is no folder.
    if (S_ISLNK(status.st_mode)) {
        return localized("es un enlace simbólico");
    }
    if (!S_ISDIR(status.st_mode)) {
        return localized("no es una carpeta");
    }
    if (status.st_uid != ::geteuid()) {
        return localized("es de otro usuario (uid ") + std::to_string(status.st_uid) + ")";
    }
    // Mode 0755 leaves 0055 under the mask and is refused as "0755"; 0700 leaves 0. The text is at
    // most four digits, as only the low twelve bits are printed.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return localized("otros usuarios pueden acceder a ella (modo ") + mode + ")";
    }
    return {};
}

}  // namespace

std::string PrivateFolderProblem::description() const {
    return localized("No se usa la carpeta ") + folder.string() + ": " + reason + ".";
}

std::variant<PrivateFolder, PrivateFolderProblem> PrivateFolder::open(
    const std::filesystem::path& folder, bool create) {
    // An existing entry of any kind passes here and is judged below like a new folder.
    if (create && ::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return PrivateFolderProblem{folder, errno, std::strerror(errno)};
    }
    // O_PATH with O_NOFOLLOW opens a symbolic link itself, for fstat to tell.
    FileDescriptor fd(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
        return PrivateFolderProblem{folder, errno, std::strerror(errno)};
    }
    if (std::string problem = problemWith(status); !problem.empty()) {
        return PrivateFolderProblem{folder, 0, std::move(problem)};
    }
    return PrivateFolder(folder, std::move(fd));
}

// The result holds only within this process and while this object lives, since the descriptor's
// number is part of it: 7 and "a" give "/proc/self/fd/7/a".
std::string PrivateFolder::pathOf(std::string_view name) const {
    return "/proc/self/fd/" + std::to_string(fd_.get()) + "/" + std::string(name);
}

}  // namespace kelomar
