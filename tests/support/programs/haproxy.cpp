// SPDX-License-Identifier: Apache-2.0
#include "support/programs/haproxy.h"

#include <string>

namespace kelomar::test {
namespace {

// Writes a configuration with three listeners that forward to one relay, and leaves running
// haproxy with it to HaProxyProcess. A listener's position is its index in the port list, in
// config and in port() alike.
std::string config(const std::vector<std::uint16_t>& ports, std::uint16_t relayPort) {
    const std::string relay = "127.0.0.1:" + std::to_string(relayPort);
    auto bind = [&](int index) { return "127.0.0.1:" + std::to_string(ports[index]); };
    return "global\n"
           "  maxconn 256\n"
           "defaults\n"
           "  timeout connect 5s\n"
           "  timeout client 30s\n"
           "  timeout server 30s\n"
           "  timeout tunnel 30s\n"
           "listen proxy_v2\n"
           "  mode tcp\n"
           "  bind " +
           bind(0) +
           "\n"
           "  server relay " +
           relay +
           " send-proxy-v2\n"
           "listen proxy_v1\n"
           "  mode tcp\n"
           "  bind " +
           bind(1) +
           "\n"
           "  server relay " +
           relay +
           " send-proxy\n"
           "listen forward_for\n"
           "  mode http\n"
           "  option forwardfor\n"
           "  bind " +
           bind(2) +
           "\n"
           "  server relay " +
           relay + "\n";
}

}  // namespace

std::optional<HaProxy> HaProxy::start(std::uint16_t relayPort) {
    if (!HaProxyProcess::installed()) {
        return std::nullopt;
    }
    // The count has to cover the indexes that config binds, 0 to 2.
    return HaProxy(HaProxyProcess::start(3, [relayPort](const std::vector<std::uint16_t>& ports) {
        return config(ports, relayPort);
    }));
}

// The enum's values index the ports, so Frontend must keep the order of the listeners in config:
// proxyV1 is 1 and gives the port of bind(1).
std::uint16_t HaProxy::port(Frontend frontend) const {
    return process_.ports()[static_cast<std::size_t>(frontend)];
}

}  // namespace kelomar::test
