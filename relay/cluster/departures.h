// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "forwarder.h"

namespace kelomar::relay {

// The links on the cluster port, numbered as they are accepted, and the
// departures of the nodes that opened them. A node that stops says so on a
// link of its own (see cluster_greeting.h): what it forwarded here on
// earlier links departs with it, open now or opening later, and what the
// same node forwards once back after a restart comes on later links and
// stays.
//
// Threading: any thread; a Forwarder it hands out answers without a lock.
// Lifetime: owned by the ClusterNode; the Forwarders keep what they need.
class Departures {
  public:
    // The number of a link accepted now.
    std::uint64_t nextLink() { return links_.fetch_add(1) + 1; }
    // What the sessions of a connection that `node` forwarded on link
    // `link` keep of it.
    std::shared_ptr<const Forwarder> forwarder(const std::string& node, std::uint64_t link);
    // `node` said on link `link` that it is stopping: whatever it forwarded
    // on an earlier link has departed. A later departure of the same node
    // takes the place of this one.
    void depart(const std::string& node, std::uint64_t link);

  private:
    // A node's latest departure, as the number of its link (0: none).
    using Departure = std::atomic<std::uint64_t>;

    std::shared_ptr<Departure> departure(const std::string& node);

    std::atomic<std::uint64_t> links_ = 0;
    std::mutex mutex_;  // guards nodes_
    std::unordered_map<std::string, std::shared_ptr<Departure>> nodes_;
};

}  // namespace kelomar::relay
