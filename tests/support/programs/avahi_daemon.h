// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "support/environment/scoped_environment.h"
#include "support/environment/temp_folder.h"
#include "support/programs/child_process.h"

namespace kelomar::test {

// A private avahi-daemon for one test. The constructor starts a dbus-daemon
// acting as the system bus and points DBUS_SYSTEM_BUS_ADDRESS at it for this
// process and the programs it starts (avahi-browse, say) until destruction.
// start() runs avahi-daemon on that bus, in its own network namespace where
// only a multicast-enabled loopback exists, so nothing it sends leaves the
// machine, and in its own mount namespace, where a fresh /run keeps it from
// meeting the host's daemon's pid file. Needs root (or the capabilities to
// make namespaces) and the dbus, avahi-daemon, iproute2 and util-linux
// programs.
//
// Lifetime: the destructor stops both daemons. Main thread only (the
// environment is process-wide).
//
//     AvahiDaemon avahi;
//     if (!avahi.start()) GTEST_SKIP() << avahi.failure();
class AvahiDaemon {
  public:
    AvahiDaemon();

    // Starts avahi-daemon and waits until it serves on the bus; false (see
    // failure()) when the bus or the daemon cannot run here.
    bool start();

    // Stops avahi-daemon, as when the system's daemon restarts; the bus stays.
    void stop();

    // Why the bus or the daemon is not running; empty when nothing failed.
    const std::string& failure() const { return failure_; }

  private:
    TempFolder folder_;
    std::optional<ChildProcess> bus_;
    std::optional<ScopedEnvironment> busAddress_;
    std::optional<ChildProcess> daemon_;
    std::string failure_;
};

}  // namespace kelomar::test
