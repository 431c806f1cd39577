// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/programs/haproxy_process.h"

namespace kelomar::test {

// A real haproxy on a loopback port in front of several relay nodes, in
// HTTP mode as the README configures it: either hashing the query item "id"
// (consistent hashing: a host, its clients and its data connections reach
// the same node) or round-robin. Nodes are checked every 200 ms, and a
// connection to a node that is gone is redispatched. Lifetime: the
// destructor stops it and removes its configuration. Not thread-safe.
class ClusterBalancer {
  public:
    enum class Balance { hashing, roundRobin };

    // std::nullopt when haproxy is not installed; throws std::runtime_error
    // when it is but does not start.
    static std::optional<ClusterBalancer> start(Balance balance,
                                                const std::vector<std::uint16_t>& nodePorts);

    std::uint16_t port() const { return process_.ports()[0]; }

  private:
    explicit ClusterBalancer(HaProxyProcess process) : process_(std::move(process)) {}

    HaProxyProcess process_;
};

}  // namespace kelomar::test
