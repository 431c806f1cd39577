// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "cluster/outgoing_link.h"
#include "handover.h"
#include "host_directory.h"
#include "pipes/asio.h"

namespace kelomar::relay {

class ClusterNode;
class SharedState;

// A connection for a host not held here, on its way to the node that holds
// it: a client pays its rate limit here first, so that a flood of connects
// cannot become a flood of lookups (the holder charges its address again,
// against its own bucket); then the registry names the holder, a link to it
// opens (OutgoingLink) and the connection goes over it whole (ClusterSplice),
// but for the host's token: the holder takes the authenticated link's word,
// and the token stays with the nodes the host itself talks to. When no other
// node holds the host, Redis does not answer, the holder cannot be reached
// or does not prove it holds the cluster secret, or this node is stopping,
// the connection is given back to be served here, where its client hears
// what it hears when no node holds the host.
//
// Threading: start() on the connection's strand, where every step runs.
// Lifetime: kept by its pending steps; the node and the SharedState outlive
// it.
class ClusterForward : public std::enable_shared_from_this<ClusterForward> {
  public:
    static void start(ClusterNode& node, SharedState& state, Handover handover,
                      HostDirectory::ServeHere serveHere);

    ClusterForward(ClusterNode& node, SharedState& state, Handover handover,
                   HostDirectory::ServeHere serveHere);

  private:
    void onLocated(std::optional<tcp::endpoint> holder);
    void onLinked(const tcp::endpoint& holder, std::variant<OutgoingLink::Stream, LinkError> link);
    void serveHere();

    ClusterNode& node_;
    SharedState& state_;
    Handover handover_;
    HostDirectory::ServeHere serveHere_;
};

}  // namespace kelomar::relay
