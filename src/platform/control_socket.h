// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/file_descriptor.h"
#include "platform/instance_lock.h"
#include "platform/private_folder.h"

namespace kelomar {

// Why the control socket could not be listened on or reached.
struct ControlSocketError {
    enum class Kind {
        // Nothing listens: no folder or socket file yet, or a file that an
        // agent which is gone left behind.
        noListener,
        // The folder is not the user's alone, or whoever listens is another
        // user: nothing is sent or served there.
        unsafe,
        // Anything else (the call that failed and why).
        failed,
    };
    Kind kind = Kind::failed;
    std::string text;

    const std::string& description() const { return text; }
};

// The Unix socket through which the command-line verbs reach the user's
// running agent: "control.socket" in a PrivateFolder, by default
// $XDG_RUNTIME_DIR/kelomar-dovevev. The program that runs the agent listens;
// each end checks with SO_PEERCRED that the other is the same user.
//
// Threading: any thread. Lifetime: move-only; the listening side removes its
// socket file when destroyed.
class ControlSocket {
  public:
    // $XDG_RUNTIME_DIR/kelomar-dovevev; without XDG_RUNTIME_DIR, "run" in
    // the product's data folder.
    static std::filesystem::path defaultFolder();

    // Listens, making `folder` (mode 0700) when it is missing. The caller
    // holds the agent's lock, so no agent of the same data listens; a socket
    // file found there is replaced only when nobody answers on it (an agent
    // started with its data elsewhere may), and anything else there is
    // reported and left alone.
    static std::variant<ControlSocket, ControlSocketError> listen(
        const std::filesystem::path& folder, const InstanceLock& heldLock);

    // Connects to the agent listening in `folder`, once the folder has
    // passed its checks and the listener proved to be this user.
    static std::variant<FileDescriptor, ControlSocketError> connect(
        const std::filesystem::path& folder);

    // The effective user at the other end of a connected Unix socket, as the
    // kernel recorded it when that end connected or listened.
    static std::optional<uid_t> peerUid(int fd);

    ControlSocket(ControlSocket&&) noexcept = default;
    ~ControlSocket();

    // Gives the listening descriptor to a new owner, who closes it.
    int releaseListener() { return listener_.release(); }
    // The socket file's path, for messages.
    std::filesystem::path path() const;

  private:
    ControlSocket(PrivateFolder folder, FileDescriptor listener, ino_t inode)
        : folder_(std::move(folder)), listener_(std::move(listener)), inode_(inode) {}

    PrivateFolder folder_;
    FileDescriptor listener_;
    // The socket file this one bound, so that only it is removed.
    ino_t inode_ = 0;
};

}  // namespace kelomar
