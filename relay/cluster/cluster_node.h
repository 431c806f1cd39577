#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cluster/cluster_metrics.h"
#include "cluster/cluster_options.h"
#include "cluster/cluster_secret.h"
#include "pipes/asio.h"

namespace kelomar::relay {

class ClusterRegistry;
class Listener;
class SharedState;

// This relay as one node of several that share hosts through Redis: the
// cluster port where other nodes hand connections over (IncomingLink), the
// registry of which node holds which host (ClusterRegistry), the secret
// that authenticates the nodes to each other, and their metrics. The relay's
// sessions reach it through SharedState::cluster().
//
// Threading: made, run and stopped from any one thread; the registry runs on
// a strand of its own and reaches a host session only through its
// strand-posting calls.
// Lifetime: made and owned by the RelayServer, after the SharedState and
// before the sessions; stop() ends the registry's part before the server
// stops running.
class ClusterNode {
  public:
    // Binds the cluster port (throws boost::system::system_error when it
    // cannot) and attaches itself to `state`.
    ClusterNode(asio::io_context& context, SharedState& state, ClusterOptions options,
                ClusterSecret secret);
    ~ClusterNode();

    const std::string& name() const { return options_.nodeName; }
    const ClusterSecret& secret() const { return secret_; }
    ClusterMetrics& metrics() { return metrics_; }
    ClusterRegistry& registry() { return *registry_; }
    tcp::endpoint localEndpoint() const;

    // Starts accepting on the cluster port and connecting to Redis.
    void run();
    // Stops accepting and removes this node's registrations; `done` runs
    // then.
    void stop(std::function<void()> done);

  private:
    ClusterOptions options_;
    ClusterSecret secret_;
    ClusterMetrics metrics_;
    SharedState& state_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<ClusterRegistry> registry_;
};

}  // namespace kelomar::relay
