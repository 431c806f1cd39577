// SPDX-License-Identifier: Apache-2.0
#include "platform/file_credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <variant>

#include "common/localization.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/file_descriptor.h"
#include "platform/xdg_paths.h"

namespace kelomar {
namespace {

constexpr mode_t kFolderMode = 0700;

// Why an item with `status` is not trusted; absent when it is.
std::optional<std::string> itemProblem(const struct stat& status) {
    if (S_ISLNK(status.st_mode)) {
        return localized("es un enlace simbólico");
    }
    if (!S_ISREG(status.st_mode)) {
        return localized("no es un archivo normal");
    }
    if (status.st_uid != ::geteuid()) {
        return localized("es de otro usuario");
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return localized("otros usuarios pueden leerlo o escribir en él");
    }
    return std::nullopt;
}

}  // namespace

FileCredentialStore::FileCredentialStore(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> FileCredentialStore::itemPath(std::string_view account) const {
    // Dot names would collide with our temporaries or leave the folder.
    if (folder_.empty() || account.empty() || account.front() == '.' ||
        account.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    return folder_ / account;
}

StoredValue FileCredentialStore::read(std::string_view account) {
    std::optional<std::filesystem::path> path = itemPath(account);
    if (!path) {
        return StoreReadError::notFound;
    }
    // In a folder others may write, even "no item" may be their doing.
    if (unsafeFolder(folder_)) {
        return StoreReadError::unsafe;
    }
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it is refused below.
    FileDescriptor fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // A symbolic link (ELOOP under O_NOFOLLOW) was put there by someone.
        return errno == ENOENT  ? StoreReadError::notFound
               : errno == ELOOP ? StoreReadError::unsafe
                                : StoreReadError::unreadable;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return StoreReadError::unreadable;
    }
    if (itemProblem(status)) {
        return StoreReadError::unsafe;
    }
    if (static_cast<std::size_t>(status.st_size) > kMaxItemSize) {
        return StoreReadError::notFound;
    }
    std::variant<SecretBytes, std::error_code> item = readAtMost(fd.get(), kMaxItemSize);
    if (!std::holds_alternative<SecretBytes>(item)) {
        return StoreReadError::unreadable;
    }
    if (std::get<SecretBytes>(item).size() > kMaxItemSize) {
        return StoreReadError::notFound;
    }
    return std::move(std::get<SecretBytes>(item));
}

bool FileCredentialStore::replace(std::string_view account, ByteView value) {
    std::optional<std::filesystem::path> path = itemPath(account);
    if (!path || value.size() > kMaxItemSize || !prepareFolder()) {
        return false;
    }
    return replaceFileAtomically(*path, value, 0600);
}

bool FileCredentialStore::remove(std::string_view account) {
    std::optional<std::filesystem::path> path = itemPath(account);
    if (!path) {
        return false;
    }
    if (::unlink(path->c_str()) != 0) {
        return errno == ENOENT;
    }
    // Durable like a replace: a crash must not bring the item back.
    FileDescriptor folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() && ::fsync(folder.get()) == 0;
}

std::optional<std::chrono::system_clock::time_point> FileCredentialStore::writtenAt(
    std::string_view account) {
    if (!std::holds_alternative<SecretBytes>(read(account))) {
        return std::nullopt;
    }
    struct stat status {};
    if (::lstat(itemPath(account)->c_str(), &status) != 0) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

bool FileCredentialStore::folderIsSafe() const {
    struct stat status {};
    return ::lstat(folder_.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           !unsafeFolder(folder_);
}

std::optional<UnsafePath> FileCredentialStore::whyUnsafe(std::string_view account) const {
    if (std::optional<UnsafePath> folder = unsafeFolder(folder_)) {
        return folder;
    }
    const std::optional<std::filesystem::path> path = itemPath(account);
    struct stat status {};
    if (!path || ::lstat(path->c_str(), &status) != 0) {
        return std::nullopt;
    }
    if (std::optional<std::string> problem = itemProblem(status)) {
        return UnsafePath{*path, std::move(*problem)};
    }
    return std::nullopt;
}

// A folder others could write may already hold what they planted: it is
// refused, never tightened. One only too open to reading is tightened.
bool FileCredentialStore::prepareFolder() const {
    struct stat status {};
    if (!makePrivateFolder(folder_) || unsafeFolder(folder_) ||
        ::stat(folder_.c_str(), &status) != 0) {
        return false;
    }
    return (status.st_mode & 07777) == kFolderMode || ::chmod(folder_.c_str(), kFolderMode) == 0;
}

std::filesystem::path defaultCredentialFolder() {
    return productDataFolder();
}

}  // namespace kelomar
