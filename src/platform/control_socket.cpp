// SPDX-License-Identifier: Apache-2.0
#include "platform/control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/localization.h"
#include "platform/xdg_paths.h"

namespace kelomar {
namespace {

constexpr const char* kSocketName = "control.socket";
// Connections the kernel may hold waiting until the listener accepts them.
constexpr int kBacklog = 16;

ControlSocketError failure(const std::string& what, const std::filesystem::path& path, int error) {
    return {ControlSocketError::Kind::failed,
            what + path.string() + ": " + std::strerror(error) + "."};
}

// For connecting, a missing folder only means that no agent has listened there yet, so it is told
// apart from a folder that fails its checks. Listening doesn't use this: it makes the folder, and
// any problem left is reported as unsafe.
ControlSocketError unsafeFolder(const PrivateFolderProblem& problem) {
    return {
        problem.missing() ? ControlSocketError::Kind::noListener : ControlSocketError::Kind::unsafe,
        problem.description()};
}

// The address of the socket file in `folder`: through the folder's
// descriptor, a few dozen bytes however long the folder's path.
sockaddr_un addressIn(const PrivateFolder& folder) {
    const std::string path = folder.pathOf(kSocketName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `copy` writes no terminator. The zeroed struct supplies it, and the limit of one byte less
    // than the array keeps that last zero in place.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

}  // namespace

std::filesystem::path ControlSocket::defaultFolder() {
    // A relative or empty value is treated like an unset one; otherwise the folder would depend on
    // the working directory.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && std::filesystem::path(runtime).is_absolute()) {
        return std::filesystem::path(runtime) / "kelomar-dovevev";
    }
    return productDataFolder() / "run";
}

std::variant<ControlSocket, ControlSocketError> ControlSocket::listen(
    const std::filesystem::path& folder, const InstanceLock& /*heldLock*/) {
    std::variant<PrivateFolder, PrivateFolderProblem> opened = PrivateFolder::open(folder, true);
    if (const auto* problem = std::get_if<PrivateFolderProblem>(&opened)) {
        return ControlSocketError{ControlSocketError::Kind::unsafe, problem->description()};
    }
    PrivateFolder& checked = std::get<PrivateFolder>(opened);
    const std::filesystem::path path = folder / kSocketName;
    struct stat status {};
    // Looked up through the descriptor of the folder that was checked, so renaming or replacing
    // the path meanwhile can't lead elsewhere. A symbolic link is seen as itself and refused
    // below, since it is not a socket.
    if (::fstatat(checked.fd(), kSocketName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            return ControlSocketError{
                ControlSocketError::Kind::failed,
                path.string() + localized(" no es un socket: no se reemplaza.")};
        }
        // The lock is kept with the data, which another agent of this user
        // may keep elsewhere: only a socket nobody answers on is stale.
        const sockaddr_un existing = addressIn(checked);
        FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.valid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&existing),
                                       sizeof existing) == 0) {
            return ControlSocketError{
                ControlSocketError::Kind::failed,
                path.string() + localized(" ya lo atiende otro agente: no se reemplaza.")};
        }
        // bind fails with EADDRINUSE while any file has the name, even a socket nobody serves, so
        // the old one has to go first.
        if (::unlinkat(checked.fd(), kSocketName, 0) != 0) {
            return failure(localized("No se pudo quitar el socket viejo "), path, errno);
        }
    } else if (errno != ENOENT) {
        // ENOENT is the one failure that lets listening go on: there is nothing to replace.
        return failure(localized("No se pudo mirar "), path, errno);
    }
    const sockaddr_un address = addressIn(checked);
    // The order matters: bind creates the file, its mode is then narrowed to 0600, and only then
    // does listen start. Until that last step the kernel refuses connections, so none gets in
    // under the wider mode the umask may have left.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failure(localized("No se pudo crear el socket "), path, errno);
    }
    // The folder already keeps others out; the file does too.
    if (::fchmodat(checked.fd(), kSocketName, 0600, 0) != 0 || ::listen(fd.get(), kBacklog) != 0) {
        // Kept before the cleanup, because unlinkat may overwrite errno and the message would then
        // give the wrong reason.
        const int error = errno;
        ::unlinkat(checked.fd(), kSocketName, 0);
        return failure(localized("No se pudo escuchar en "), path, error);
    }
    // The inode number identifies the file just bound, and the destructor compares it before
    // removing anything.
    struct stat bound {};
    ::fstatat(checked.fd(), kSocketName, &bound, AT_SYMLINK_NOFOLLOW);
    return ControlSocket(std::move(checked), std::move(fd), bound.st_ino);
}

std::variant<FileDescriptor, ControlSocketError> ControlSocket::connect(
    const std::filesystem::path& folder) {
    std::variant<PrivateFolder, PrivateFolderProblem> opened = PrivateFolder::open(folder, false);
    if (const auto* problem = std::get_if<PrivateFolderProblem>(&opened)) {
        return unsafeFolder(*problem);
    }
    const PrivateFolder& checked = std::get<PrivateFolder>(opened);
    const std::filesystem::path path = folder / kSocketName;
    const sockaddr_un address = addressIn(checked);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return failure(localized("No se pudo conectar con "), path, errno);
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // ENOENT means there is no socket file, ECONNREFUSED that the file is there but no one
        // listens on it. Both are the ordinary case of no running agent, not a failure.
        if (errno == ENOENT || errno == ECONNREFUSED) {
            return ControlSocketError{ControlSocketError::Kind::noListener,
                                      localized("Nadie escucha en ") + path.string() + "."};
        }
        return failure(localized("No se pudo conectar con "), path, errno);
    }
    const std::optional<uid_t> peer = peerUid(fd.get());
    // An empty optional equals no uid, so credentials that can't be read are refused as well, and
    // the message shows "?" for them. The check precedes the return, so no caller can send
    // anything to another user's listener; `fd` closes the connection on the way out.
    if (peer != ::geteuid()) {
        return ControlSocketError{ControlSocketError::Kind::unsafe,
                                  localized("En ") + path.string() +
                                      localized(" escucha otro usuario (uid ") +
                                      (peer ? std::to_string(*peer) : std::string("?")) + ")."};
    }
    return fd;
}

std::optional<uid_t> ControlSocket::peerUid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel writes back the length it filled in; a different one would mean the uid can't be
    // relied on.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

// Handing the listener over with releaseListener doesn't change this: the file still goes when
// this object does, so the object has to live as long as clients should find the socket.
ControlSocket::~ControlSocket() {
    // Only our own: a socket another agent put there since stays.
    struct stat status {};
    if (folder_.fd() >= 0 &&
        ::fstatat(folder_.fd(), kSocketName, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_ino == inode_) {
        ::unlinkat(folder_.fd(), kSocketName, 0);
    }
}

std::filesystem::path ControlSocket::path() const {
    return folder_.path() / kSocketName;
}

}  // namespace kelomar
