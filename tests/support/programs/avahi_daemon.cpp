// SPDX-License-Identifier: Apache-2.0
#include "support/programs/avahi_daemon.h"

#include <chrono>
#include <fstream>

namespace kelomar::test {
namespace {

constexpr auto kAvahiStartLimit = std::chrono::seconds(20);
constexpr int kAddressFd = 3;

// Lets everyone own and call everything: only this test's programs connect.
constexpr const char* kBusPolicy = R"(
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
)";

// mDNS on loopback only, IPv4 only (one answer per service); nothing but the
// test's own services published.
constexpr const char* kAvahiConfiguration = R"([server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";

// Runs in the daemon's fresh namespaces: loopback up (a new network
// namespace starts with it down) and flagged for multicast, which Avahi
// requires; /run private for the pid file.
constexpr const char* kNamespaceSetup =
    "ip link set lo up multicast on && mount -t tmpfs kelomar-avahi /run && "
    "mkdir /run/avahi-daemon && "
    "exec avahi-daemon -f \"$0\" --no-drop-root --no-chroot --no-rlimits";

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

}  // namespace

AvahiDaemon::AvahiDaemon() {
    const std::string socket = (folder_.path() / "system_bus_socket").string();
    writeFile(folder_.path() / "bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" +
                  socket + "</listen>" + kBusPolicy);
    const std::string log = (folder_.path() / "dbus.log").string();
    bus_ = ChildProcess::start(
        {"dbus-daemon", "--config-file=" + (folder_.path() / "bus.conf").string(), "--nofork",
         "--nopidfile", "--print-address=" + std::to_string(kAddressFd)},
        {.logPath = log, .pipeAs = kAddressFd});
    // It prints its address once it accepts connections.
    std::optional<std::string> address = bus_ ? bus_->readLine(kAvahiStartLimit) : std::nullopt;
    if (!address || address->empty()) {
        bus_.reset();
        failure_ = "dbus-daemon did not start: " + logTail(log);
        return;
    }
    busAddress_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address->c_str());
}

bool AvahiDaemon::start() {
    if (!bus_) {
        return false;
    }
    const std::string configuration = (folder_.path() / "avahi-daemon.conf").string();
    writeFile(configuration, kAvahiConfiguration);
    const std::string log = (folder_.path() / "avahi-daemon.log").string();
    daemon_ = ChildProcess::start(
        {"unshare", "--net", "--mount", "--", "sh", "-c", kNamespaceSetup, configuration},
        {.logPath = log});
    // Ready once it owns its name on the bus; each wait is short so that a
    // daemon that died is noticed early.
    const auto deadline = std::chrono::steady_clock::now() + kAvahiStartLimit;
    while (daemon_ && !daemon_->exited() && std::chrono::steady_clock::now() < deadline) {
        if (runProgram({"gdbus", "wait", "--system", "--timeout", "1", "org.freedesktop.Avahi"},
                       std::chrono::seconds(5))
                .exitCode == 0) {
            return true;
        }
    }
    daemon_.reset();
    failure_ = "avahi-daemon did not start in its own namespaces: " + logTail(log);
    return false;
}

void AvahiDaemon::stop() {
    daemon_.reset();
}

}  // namespace kelomar::test
