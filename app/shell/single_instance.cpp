// SPDX-License-Identifier: Apache-2.0
#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QLocalSocket>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/folder_safety.h"
#include "platform/xdg_paths.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLockName = "kelomar-dovevev.lock";
constexpr const char* kSocketName = "kelomar-dovevev.socket";
constexpr QByteArrayView kShowRequest = "show\n";

// How long a new copy waits for a starting copy to listen, and for the
// running copy to take its request.
constexpr auto kStartLimit = 5s;
constexpr int kAnswerLimitMs = 2000;
constexpr auto kRetryInterval = 20ms;

QString socketPath(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / kSocketName).string());
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance() {
    // The socket file goes while the lock still holds: a copy that takes the
    // lock next creates its own socket file, which must not be removed here.
    server_.close();
    lock_.reset();
}

std::filesystem::path SingleInstance::defaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && std::filesystem::path(runtime).is_absolute()) {
        return runtime;
    }
    return productDataFolder();
}

bool SingleInstance::claim() {
    // Without a runtime folder this is the data folder, made private here
    // when the application is the first to need it.
    makePrivateFolder(folder_);
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (true) {
        if (lock()) {
            // Whatever socket file is there was left by a copy that no longer
            // holds the lock.
            QLocalServer::removeServer(socketPath(folder_));
            server_.setSocketOptions(QLocalServer::UserAccessOption);
            // Should listening fail, this copy still runs; later copies then
            // find the lock taken and exit without waking it.
            server_.listen(socketPath(folder_));
            return true;
        }
        if (askRunningCopy() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
}

// True when the lock is this process's now, or when there is no lock to take
// (an unusable folder), in which case nothing can be coordinated and the
// agent's own instance lock is the only guard.
bool SingleInstance::lock() {
    const std::filesystem::path file = folder_ / kLockName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return true;
    }
    FileDescriptor descriptor(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno != EWOULDBLOCK;
    }
    lock_.emplace(std::move(descriptor));
    return true;
}

bool SingleInstance::askRunningCopy() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath(folder_));
    if (!socket.waitForConnected(kAnswerLimitMs)) {
        return false;
    }
    socket.write(kShowRequest.data(), kShowRequest.size());
    socket.waitForBytesWritten(kAnswerLimitMs);
    // The running copy hangs up once it has taken the request. One too busy
    // to answer still runs: this copy must exit all the same.
    if (socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForDisconnected(kAnswerLimitMs);
    }
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        auto read = [this, client] {
            if (client->bytesAvailable() < kShowRequest.size()) {
                return;
            }
            if (client->read(kShowRequest.size()) == kShowRequest) {
                emit showRequested();
            }
            client->disconnectFromServer();
        };
        connect(client, &QLocalSocket::readyRead, this, read);
        read();
    }
}

}  // namespace kelomar
