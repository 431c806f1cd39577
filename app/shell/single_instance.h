// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QLocalServer>
#include <QObject>
#include <filesystem>
#include <optional>

#include "platform/file_descriptor.h"

namespace kelomar {

// Keeps one copy of the application running per user. The running copy holds
// an exclusive lock on "kelomar-dovevev.lock" in the given folder for its
// whole life and listens on the local socket "kelomar-dovevev.socket" beside
// it; a later copy finds the lock taken, connects and asks the running copy
// to show its window. The lock, not the socket file, decides which copy runs:
// the kernel drops it with its process however that ends, so a socket file
// left by a crashed copy is simply replaced, and of two copies starting at
// once only one can listen.
//
// Threading: main thread; `showRequested` needs its event loop. Lifetime:
// the running copy keeps this object until it quits.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR, which only this user can enter; without it, the
    // product's data folder in the user's home (never a folder other users
    // share, where they could take the name first).
    static std::filesystem::path defaultFolder();

    // True when this process is now the running copy. False when another
    // copy runs: it was asked to show its window, and this process must not
    // start an agent. Blocks for up to a few seconds while a copy that is
    // starting has the lock but is not listening yet.
    bool claim();

  signals:
    // Another copy asked this one to show its window.
    void showRequested();

  private:
    bool lock();
    bool askRunningCopy() const;
    void onNewConnection();

    std::filesystem::path folder_;
    std::optional<FileDescriptor> lock_;
    QLocalServer server_;
};

}  // namespace kelomar
