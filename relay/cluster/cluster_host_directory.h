// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "host_directory.h"

namespace kelomar::relay {

class ClusterNode;
class SharedState;

// The host directory of a node of a cluster: the hosts online here are
// registered in the registry every node reads (ClusterRegistry), and a
// connection for a host that another node holds goes to that node
// (ClusterForward).
//
// Threading: as HostDirectory; the registry takes each call onto its own
// strand. Lifetime: owned by the ClusterNode, attached to the SharedState
// while the node's registry lives.
class ClusterHostDirectory final : public HostDirectory {
  public:
    ClusterHostDirectory(ClusterNode& node, SharedState& state) : node_(node), state_(state) {}

    void hostOnline(const std::string& hostId, Registered registered) override;
    void hostOffline(const std::string& hostId) override;
    void forward(Handover handover, ServeHere serveHere) override;

  private:
    ClusterNode& node_;
    SharedState& state_;
};

}  // namespace kelomar::relay
