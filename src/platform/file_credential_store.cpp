#include "platform/file_credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <variant>

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/file_descriptor.h"
#include "platform/xdg_paths.h"

namespace kelomar {
namespace {

// Items are small keys; anything larger is not ours and is not slurped.
constexpr std::size_t kMaxItemSize = 64 * 1024;
constexpr mode_t kFolderMode = 0700;

bool writableByOthers(const struct stat& status) {
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0;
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
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it is refused below.
    FileDescriptor fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // A symbolic link (ELOOP under O_NOFOLLOW) is not an item of ours.
        return errno == ENOENT || errno == ELOOP ? StoreReadError::notFound
                                                 : StoreReadError::unreadable;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return StoreReadError::unreadable;
    }
    if (!S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > kMaxItemSize) {
        return StoreReadError::notFound;
    }
    if (status.st_uid != ::geteuid() || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0 ||
        !folderIsSafe()) {
        return StoreReadError::unsafe;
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
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder_, error);
    struct stat status {};
    if (error || ::stat(real.c_str(), &status) != 0 || status.st_uid != ::geteuid()) {
        return false;
    }
    for (std::filesystem::path above = real.parent_path();; above = above.parent_path()) {
        if (::stat(above.c_str(), &status) != 0 ||
            (status.st_uid != 0 && status.st_uid != ::geteuid()) || writableByOthers(status)) {
            return false;
        }
        if (above == above.root_path()) {
            return true;
        }
    }
}

bool FileCredentialStore::prepareFolder() const {
    std::error_code error;
    std::filesystem::create_directories(folder_.parent_path(), error);
    if (::mkdir(folder_.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        return false;
    }
    // The umask may have narrowed the mode, or the folder predates us with a looser one.
    struct stat status {};
    if (::stat(folder_.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    if ((status.st_mode & 07777) != kFolderMode && ::chmod(folder_.c_str(), kFolderMode) != 0) {
        return false;
    }
    return folderIsSafe();
}

std::filesystem::path defaultCredentialFolder() {
    return productDataFolder();
}

}  // namespace kelomar
