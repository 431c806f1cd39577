#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/child_process.h"

namespace kelomar::test {

// A real haproxy with a configuration of the test's own, listening on
// consecutive loopback ports. Lifetime: the destructor stops it and removes
// its configuration and log. Not thread-safe.
class HaProxyProcess {
  public:
    // The configuration text for listeners on `firstPort` and the ports after it.
    using Config = std::function<std::string(std::uint16_t firstPort)>;

    static bool installed();

    // Starts haproxy with `config` on `portCount` consecutive ports free on
    // 127.0.0.1 and waits until each accepts. Ports free when probed may be
    // taken by another test before haproxy binds them: haproxy then exits and
    // new ports are tried. Throws std::runtime_error, with haproxy's own
    // output, when it does not start.
    static HaProxyProcess start(int portCount, const Config& config);

    HaProxyProcess(HaProxyProcess&&) = default;
    HaProxyProcess& operator=(HaProxyProcess&&) = delete;
    ~HaProxyProcess();

    std::uint16_t firstPort() const { return firstPort_; }

  private:
    HaProxyProcess(std::string configPath, ChildProcess process, std::uint16_t firstPort)
        : configPath_(std::move(configPath)), process_(std::move(process)), firstPort_(firstPort) {}

    std::string configPath_;
    ChildProcess process_;
    std::uint16_t firstPort_;
};

}  // namespace kelomar::test
