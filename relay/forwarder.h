// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace kelomar::relay {

// The relay that forwarded a connection here (another node of a cluster, on
// a link of its own), as the sessions of that connection keep it. A relay
// that stops tells the nodes it forwarded connections to, and they close
// those (1001): only they can still send those clients a close frame. The
// cluster implements it (relay/cluster/departures.h).
//
// Threading: any thread; departed() takes no lock. Lifetime: shared by the
// connection's sessions.
class Forwarder {
  public:
    virtual ~Forwarder() = default;

    // Whether that relay has said since that it is stopping.
    virtual bool departed() const = 0;
};

}  // namespace kelomar::relay
