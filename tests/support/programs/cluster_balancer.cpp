// SPDX-License-Identifier: Apache-2.0
#include "support/programs/cluster_balancer.h"

#include <string>

namespace kelomar::test {
namespace {

// Writes an haproxy configuration with one loopback frontend and a backend listing the relay
// nodes, and starts haproxy on it. The balancing mode changes only the backend's balance lines.
std::string config(ClusterBalancer::Balance balance, std::uint16_t port,
                   const std::vector<std::uint16_t>& nodePorts) {
    std::string text =
        "global\n"
        "  maxconn 1024\n"
        "defaults\n"
        "  mode http\n"
        "  timeout connect 2s\n"
        "  timeout client 30s\n"
        "  timeout server 30s\n"
        "  timeout tunnel 1h\n"
        "  retries 2\n"
        "  option redispatch\n"
        "frontend relay\n"
        "  bind 127.0.0.1:" +
        std::to_string(port) +
        "\n"
        "  default_backend nodes\n"
        "backend nodes\n";
    text += balance == ClusterBalancer::Balance::hashing
                ? "  balance url_param id\n  hash-type consistent\n"
                : "  balance roundrobin\n";
    // Names follow list positions: ports 7001 and 7002 become node0 and node1. With fall 1 and
    // rise 1, a single check result takes a node out or brings it back.
    for (std::size_t i = 0; i < nodePorts.size(); ++i) {
        text += "  server node" + std::to_string(i) + " 127.0.0.1:" + std::to_string(nodePorts[i]) +
                " check inter 200ms fall 1 rise 1\n";
    }
    return text;
}

}  // namespace

std::optional<ClusterBalancer> ClusterBalancer::start(Balance balance,
                                                      const std::vector<std::uint16_t>& nodePorts) {
    if (!HaProxyProcess::installed()) {
        return std::nullopt;
    }
    // The text is built in a callback because the frontend port is known only once the process
    // helper supplies it.
    return ClusterBalancer(HaProxyProcess::start(1, [&](const std::vector<std::uint16_t>& ports) {
        return config(balance, ports[0], nodePorts);
    }));
}

}  // namespace kelomar::test
