// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>

#include "support/programs/haproxy_process.h"

namespace kelomar::test {

// A real haproxy in front of a relay on 127.0.0.1, with a configuration of
// the test's own: three frontends on loopback ports of their own, passing
// connections on in TCP mode with a PROXY protocol header of version 2 or 1,
// or in HTTP mode with X-Forwarded-For. Lifetime: the destructor stops it
// and removes its configuration. Not thread-safe.
class HaProxy {
  public:
    enum class Frontend { proxyV2, proxyV1, forwardFor };

    // Starts haproxy for the relay at `relayPort` and waits until every
    // frontend accepts; std::nullopt when haproxy is not installed. Throws
    // std::runtime_error when it is but does not start.
    static std::optional<HaProxy> start(std::uint16_t relayPort);

    std::uint16_t port(Frontend frontend) const;

  private:
    explicit HaProxy(HaProxyProcess process) : process_(std::move(process)) {}

    HaProxyProcess process_;  // a port per frontend, in their order
};

}  // namespace kelomar::test
