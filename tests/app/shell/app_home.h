// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "platform/control_socket.h"
#include "platform/preferences.h"
#include "support/environment/temp_folder.h"

namespace kelomar::test {

// How long a copy of the application may take to start or stop.
inline constexpr int kStartLimitMs = 20000;

// Asks a copy still running to quit as the desktop would at logout, so that
// it cleans up; killed only if it does not.
struct StopProcess {
    void operator()(QProcess* process) const {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            process->waitForFinished(kStartLimitMs);
        }
        delete process;
    }
};
using Process = std::unique_ptr<QProcess, StopProcess>;

// The user's folders in a temporary folder: one runtime folder (where the
// copies meet) and one configuration shared by every copy, with
// "printPairing" so that no window opens at launch and remote access off so
// that nothing reaches the network. Each copy gets a data folder of its own
// on request: a copy that wrongly went on to start its agent would take the
// agent's lock and create an identity there instead of failing on the first
// copy's lock. No session bus unless given one (the identity goes to a file)
// and no system bus (nothing is advertised on this machine's network).
class AppHome {
  public:
    AppHome() {
        for (const char* folder : {"home", "config", "runtime"}) {
            std::filesystem::create_directories(root_.path() / folder);
        }
        ::chmod((root_.path() / "runtime").c_str(), 0700);
        Preferences preferences(root_.path() / "config" / "kelomar-dovevev" / "preferences.json");
        preferences.set(Preferences::kPrintPairing, true);
        preferences.set(Preferences::kRemoteAccessEnabled, false);
    }

    // Leaves XDG_RUNTIME_DIR unset for the copies started from now on.
    void dropRuntimeFolder() { withRuntimeFolder_ = false; }

    // The session bus of the copies started from now on.
    void useSessionBus(const QString& address) { sessionBus_ = address; }

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path runtime() const { return root() / "runtime"; }
    // The product's data folder in the data home named `data`.
    std::filesystem::path productData(const QString& data) const {
        return root() / data.toStdString() / "kelomar-dovevev";
    }

    QProcessEnvironment environment(const QString& data, const QString& display = {}) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString base = QString::fromStdString(root().string());
        environment.insert("HOME", base + "/home");
        environment.insert("XDG_CONFIG_HOME", base + "/config");
        if (withRuntimeFolder_) {
            environment.insert("XDG_RUNTIME_DIR", base + "/runtime");
        } else {
            environment.remove("XDG_RUNTIME_DIR");
        }
        environment.insert("XDG_DATA_HOME", base + "/" + data);
        environment.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus_.isEmpty()
                                                           ? "unix:path=" + base + "/no-session-bus"
                                                           : sessionBus_);
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + base + "/no-system-bus");
        if (display.isEmpty()) {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            environment.remove("DISPLAY");
        } else {
            environment.insert("QT_QPA_PLATFORM", "xcb");
            environment.insert("DISPLAY", display);
            // libxkbcommon-x11 strndup()s names that are not NUL-terminated,
            // which is valid C but trips the sanitizer's strict string checks.
            const QString asan = environment.value("ASAN_OPTIONS");
            if (!asan.isEmpty()) {
                environment.insert("ASAN_OPTIONS", asan + ":strict_string_checks=0");
            }
        }
        environment.remove("WAYLAND_DISPLAY");
        return environment;
    }

    // Starts `program` (the application unless given) with the data folder
    // `data`; its output goes to "<data>.log".
    Process start(const QString& data, const QString& display = {},
                  const QString& program = KELOMAR_APP, const QStringList& arguments = {}) const {
        Process process(new QProcess);
        process->setProcessEnvironment(environment(data, display));
        const QString log = QString::fromStdString((root() / data.toStdString()).string()) + ".log";
        process->setStandardOutputFile(log, QIODevice::Append);
        process->setStandardErrorFile(log, QIODevice::Append);
        process->start(program, arguments);
        return process;
    }

    QByteArray log(const QString& data) const {
        QFile file(QString::fromStdString((root() / data.toStdString()).string()) + ".log");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Where the copies started from now on with data folder `data` keep the
    // agent's control socket.
    std::filesystem::path controlFolder(const QString& data) const {
        return withRuntimeFolder_ ? runtime() / "kelomar-dovevev" : productData(data) / "run";
    }

    // Whether the copy `process`, started with data folder `data`, runs the
    // user's agent: it is the process listening on the agent's control
    // socket, as the kernel tells.
    bool runsAgent(QProcess& process, const QString& data) const {
        const std::variant<FileDescriptor, ControlSocketError> connected =
            ControlSocket::connect(controlFolder(data));
        const FileDescriptor* socket = std::get_if<FileDescriptor>(&connected);
        ucred peer{};
        socklen_t size = sizeof peer;
        return socket != nullptr &&
               ::getsockopt(socket->get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
               peer.pid == process.processId();
    }

  private:
    test::TempFolder root_;
    bool withRuntimeFolder_ = true;
    QString sessionBus_;
};

}  // namespace kelomar::test
