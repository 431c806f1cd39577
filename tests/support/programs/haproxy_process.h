// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/programs/child_process.h"

namespace kelomar::test {

// A real haproxy with a configuration of the test's own, listening on
// loopback ports. Lifetime: the destructor stops it and removes
// its configuration and log. Not thread-safe.
class HaProxyProcess {
  public:
    // The configuration text for listeners on `ports`.
    using Config = std::function<std::string(const std::vector<std::uint16_t>& ports)>;

    static bool installed();

    // Starts haproxy with `config` on `portCount` ports free on 127.0.0.1
    // and waits until each accepts. Ports free when probed may be
    // taken by another test before haproxy binds them: haproxy then exits and
    // new ports are tried. Throws std::runtime_error, with haproxy's own
    // output, when it does not start.
    static HaProxyProcess start(int portCount, const Config& config);

    HaProxyProcess(HaProxyProcess&&) = default;
    HaProxyProcess& operator=(HaProxyProcess&&) = delete;
    ~HaProxyProcess();

    const std::vector<std::uint16_t>& ports() const { return ports_; }

  private:
    HaProxyProcess(std::string configPath, ChildProcess process, std::vector<std::uint16_t> ports)
        : configPath_(std::move(configPath)),
          process_(std::move(process)),
          ports_(std::move(ports)) {}

    std::string configPath_;
    ChildProcess process_;
    std::vector<std::uint16_t> ports_;
};

}  // namespace kelomar::test
