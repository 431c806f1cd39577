// SPDX-License-Identifier: Apache-2.0
#include "support/programs/headless_sway.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace kelomar::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts sway in a temporary runtime folder and finds its sockets by watching that folder. The
// constructor reports a failed start through failure_ instead of throwing, so a caller has to look
// at failure() before using socket() or command(). The configuration, log and sockets share
// folder_, while sway_ holds the process.
constexpr auto kSwayStartLimit = std::chrono::seconds(20);
constexpr auto kCommandLimit = std::chrono::seconds(10);
constexpr const char* kUser = "kelomar-sway";

// The user sway runs as, made once when needed; none when it cannot be made.
std::optional<passwd> unprivilegedUser() {
    if (passwd* user = ::getpwnam(kUser)) {
        return *user;
    }
    // The result of useradd is not looked at; the second lookup decides, so a user made meanwhile
    // by another test counts as well.
    runProgram({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser},
               kCommandLimit);
    passwd* user = ::getpwnam(kUser);
    return user != nullptr ? std::optional<passwd>(*user) : std::nullopt;
}

// The first file in `folder` whose name starts with `prefix` and has no dot
// after it (not the socket's ".lock").
std::filesystem::path fileStartingWith(const std::filesystem::path& folder,
                                       const std::string& prefix, const std::string& suffix) {
    // With an error code, a folder that cannot be opened gives no entries, and so an empty path
    // instead of an exception.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        // An empty suffix matches any name: the prefix "wayland-" alone finds wayland-1 and passes
        // over wayland-1.lock.
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name.find(".lock") == std::string::npos) {
            return entry.path();
        }
    }
    return {};
}

}  // namespace

HeadlessSway::HeadlessSway(int outputs, const std::string& config) {
    const std::filesystem::path configFile = folder_.path() / "config";
    std::ofstream(configFile) << config;
    const std::string log = (folder_.path() / "sway.log").string();

    std::vector<std::string> command;
    if (::geteuid() == 0) {
        std::optional<passwd> user = unprivilegedUser();
        if (!user) {
            failure_ = std::string("cannot make the user ") + kUser + " to run sway as";
            return;
        }
        // Sway makes its sockets in this folder, so the user it runs as has to own it.
        if (::chown(folder_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
            failure_ = "cannot hand the runtime folder to " + std::string(kUser);
            return;
        }
        command = {"setpriv", "--reuid=" + std::to_string(user->pw_uid),
                   "--regid=" + std::to_string(user->pw_gid), "--clear-groups"};
    }
    // env -i drops the test's own environment, so its display and session variables do not reach
    // sway. setpriv and env each replace themselves with the command after them, so the child
    // being watched is sway itself.
    command.insert(command.end(),
                   {"env", "-i", "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + folder_.path().string(),
                    "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                    "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs), "WLR_LIBINPUT_NO_DEVICES=1",
                    "sway", "-c", configFile.string()});
    sway_ = ChildProcess::start(command, {.logPath = log});
    if (!sway_) {
        failure_ = "sway cannot be started (is it installed?)";
        return;
    }
    // Ready once both its sockets are there.
    const auto deadline = Clock::now() + kSwayStartLimit;
    while (Clock::now() < deadline && !sway_->exited()) {
        socket_ = fileStartingWith(folder_.path(), "wayland-", "");
        ipc_ = fileStartingWith(folder_.path(), "sway-ipc.", ".sock");
        // The sockets may appear at different times, so each round looks for both again.
        if (!socket_.empty() && !ipc_.empty()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sway_.reset();
    failure_ = "sway did not start: " + logTail(log);
}

bool HeadlessSway::command(const std::string& command) {
    const ProgramResult result =
        runProgram({"swaymsg", "-s", ipc_.string(), command}, kCommandLimit);
    return result.exitCode == 0;
}

}  // namespace kelomar::test
