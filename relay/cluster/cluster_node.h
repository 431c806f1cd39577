#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cluster/cluster_metrics.h"
#include "cluster/cluster_options.h"
#include "cluster/cluster_secret.h"
#include "cluster/cluster_tls.h"
#include "connection_slot.h"
#include "pipes/asio.h"

namespace kelomar::relay {

class ClusterRegistry;
class Listener;
class SharedState;

// This relay as one node of several that share hosts through Redis: the
// cluster port where other nodes hand connections over (IncomingLink), the
// registry of which node holds which host (ClusterRegistry), the TLS keyed
// by the secret that authenticates the nodes to each other, and their
// metrics. The relay's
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
                const ClusterSecret& secret);
    ~ClusterNode();

    const std::string& name() const { return options_.nodeName; }
    ClusterTls& tls() { return tls_; }
    ClusterMetrics& metrics() { return metrics_; }
    ClusterRegistry& registry() { return *registry_; }
    tcp::endpoint localEndpoint() const;

    // A place among the cluster port's connections that have not yet
    // authenticated: a cap of their own, in all and per source, so that
    // connections that never do cannot take the relay's slots or keep the
    // other nodes out. std::nullopt at either cap. Any thread.
    std::optional<ConnectionSlot> takeGreetingSlot(const asio::ip::address& from);

    // Starts accepting on the cluster port and connecting to Redis.
    void run();
    // Stops accepting and removes this node's registrations; `done` runs
    // then.
    void stop(std::function<void()> done);

  private:
    static constexpr std::size_t kGreetings = 512;
    static constexpr std::size_t kGreetingsPerSource = 128;

    ClusterOptions options_;
    ClusterTls tls_;
    std::atomic<std::size_t> greetings_ = 0;
    SourceCounter greetingSources_{kGreetingsPerSource};
    ClusterMetrics metrics_;
    SharedState& state_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<ClusterRegistry> registry_;
};

}  // namespace kelomar::relay
