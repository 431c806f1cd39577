// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_host_directory.h"

#include "cluster/cluster_forward.h"
#include "cluster/cluster_node.h"
#include "cluster/cluster_registry.h"

namespace kelomar::relay {

// Hands a host's coming and going straight to the node's registry and a connection for a host not
// held here to a ClusterForward, keeping no state and making no check of its own.
void ClusterHostDirectory::hostOnline(const std::string& hostId, Registered registered) {
    node_.registry().hostOnline(hostId, std::move(registered));
}

void ClusterHostDirectory::hostOffline(const std::string& hostId) {
    node_.registry().hostOffline(hostId);
}

void ClusterHostDirectory::forward(Handover handover, ServeHere serveHere) {
    ClusterForward::start(node_, state_, std::move(handover), std::move(serveHere));
}

}  // namespace kelomar::relay
