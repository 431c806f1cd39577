// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>

#include "handover.h"

namespace kelomar::relay {

// Where each host's control connection is: a host came online here, went
// offline, and where is one that is not here. A single relay knows only its
// own hosts (LocalHostDirectory); a node of a cluster shares them with the
// other nodes, and takes a connection for a host another node holds to that
// node (relay/cluster/cluster_host_directory.h).
//
// Threading: any thread. The SharedState tells it of hosts in the order its
// table of hosts changed, never while it holds its own lock. Lifetime: set
// before the relay's threads start, and kept until they have ended.
class HostDirectory {
  public:
    using Registered = std::function<void()>;
    using ServeHere = std::function<void(Handover handover)>;

    virtual ~HostDirectory() = default;

    // A control connection for `hostId` opened here: `registered` runs, on
    // any thread, once a relay that looks for the host finds it here (or
    // when it cannot be told in time); the connection is answered then.
    virtual void hostOnline(const std::string& hostId, Registered registered) = 0;
    // The control connection for `hostId` here has closed.
    virtual void hostOffline(const std::string& hostId) = 0;
    // For a host not held here: when another relay holds it, takes
    // `handover` there; otherwise, or when it cannot go, `serveHere` gets it
    // back, on the handover stream's strand, where this is called.
    virtual void forward(Handover handover, ServeHere serveHere) = 0;
};

}  // namespace kelomar::relay
