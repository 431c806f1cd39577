#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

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

    ClusterBalancer(ClusterBalancer&&) = default;
    ClusterBalancer& operator=(ClusterBalancer&&) = delete;
    ~ClusterBalancer();

    std::uint16_t port() const { return port_; }

  private:
    ClusterBalancer(std::string configPath, ChildProcess process, std::uint16_t port)
        : configPath_(std::move(configPath)), process_(std::move(process)), port_(port) {}

    std::string configPath_;
    ChildProcess process_;
    std::uint16_t port_;
};

}  // namespace kelomar::test
