// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "pipes/asio.h"

namespace kelomar::relay {

// The connections this node forwards whole to other nodes (ClusterSplice),
// counted per node that holds their host. A stopping node cannot close them
// itself: what it copies are the other node's WebSocket frames, and only
// that node can still send the client a close frame. So stop() names the
// nodes to ask, and reports when the last connection has ended.
//
// Threading: any thread (one mutex, never held while `drained` runs).
// Lifetime: must outlive every Ticket.
class ForwardedConnections {
  public:
    // One forwarded connection's place, given back when destroyed. Move-only.
    class Ticket {
      public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

      private:
        friend class ForwardedConnections;
        Ticket(ForwardedConnections& table, tcp::endpoint holder);

        ForwardedConnections* table_;
        tcp::endpoint holder_;
    };

    // A place for a connection forwarded to the node at `holder`;
    // std::nullopt once stopping.
    std::optional<Ticket> enter(const tcp::endpoint& holder);
    // Admits no more and returns the nodes that hold those still open;
    // `drained` runs once none is left: at once when none is, else on the
    // thread that gives the last place back.
    std::vector<tcp::endpoint> stop(std::function<void()> drained);
    // Forgets `drained`: for when the connections left are about to be
    // destroyed with the context that ran them.
    void abandon();

  private:
    void leave(const tcp::endpoint& holder);

    std::mutex mutex_;
    std::map<tcp::endpoint, std::size_t> open_;  // per holder, never 0
    bool stopping_ = false;
    std::function<void()> drained_;
};

}  // namespace kelomar::relay
