// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cluster/cluster_host_directory.h"
#include "cluster/cluster_metrics.h"
#include "cluster/cluster_secret.h"
#include "cluster/cluster_tls.h"
#include "cluster/departures.h"
#include "cluster/forwarded_connections.h"
#include "cluster/link_refusals.h"
#include "cluster_options.h"
#include "connection_slot.h"
#include "pipes/asio.h"
#include "source_counter.h"

namespace kelomar::relay {

class ClusterRegistry;
class Listener;
class SharedState;

// This relay as one node of several that share hosts through Redis: the
// cluster port where other nodes hand connections over (IncomingLink) and
// the departures of those nodes (Departures), the registry of which node
// holds which host (ClusterRegistry), the TLS keyed by the secret that
// authenticates the nodes to each other, the connections this node forwards
// (ForwardedConnections), the nodes it would not forward to (LinkRefusals),
// and their metrics. The relay reaches it only as its host directory
// (ClusterHostDirectory), attached to the SharedState, and through the
// connections the cluster port hands it.
//
// Threading: made, run and stopped from any one thread; the registry runs on
// a strand of its own and reaches a host session only through its
// strand-posting calls.
// Lifetime: made and owned by the RelayServer, after the SharedState; it
// outlives the relay's context, whose pending connections hold its greeting
// slots and forwarding tickets. stop() ends the registry's part and the
// forwarded connections before the server stops running; release() lets go
// of everything bound to the context before the context is destroyed.
class ClusterNode {
  public:
    // Binds the cluster port (throws boost::system::system_error when it
    // cannot) and attaches its host directory to `state`.
    ClusterNode(asio::io_context& context, SharedState& state, ClusterOptions options,
                const ClusterSecret& secret);
    ~ClusterNode();

    const std::string& name() const { return options_.nodeName; }
    ClusterTls& tls() { return tls_; }
    ClusterMetrics& metrics() { return metrics_; }
    ClusterRegistry& registry() { return *registry_; }
    ForwardedConnections& forwarded() { return forwarded_; }
    LinkRefusals& refusals() { return refusals_; }
    Departures& departures() { return departures_; }
    tcp::endpoint localEndpoint() const;

    // Starts accepting on the cluster port and connecting to Redis.
    void run();
    // Stops accepting and forwarding, removes this node's registrations and
    // asks every node it forwards connections to to close them with 1001
    // (going away); `done` runs once the registrations are gone and the
    // forwarded connections have ended.
    void stop(std::function<void()> done);
    // Detaches from the SharedState and drops the registry's connections to
    // Redis and the cluster port, without removing anything: for when the
    // context has stopped running, before it is destroyed.
    void release();

  private:
    // A connection on the cluster port: an IncomingLink, while there is a
    // place among the connections that have not yet authenticated: a cap of
    // their own, in all and per source, so that connections that never do
    // cannot take the relay's slots or keep the other nodes out.
    void acceptLink(tcp::socket socket);
    // Tells the node at `holder` that this one is stopping.
    void sendDeparture(const tcp::endpoint& holder);

    static constexpr std::size_t kGreetings = 512;
    static constexpr std::size_t kGreetingsPerSource = 128;

    ClusterOptions options_;
    ClusterTls tls_;
    std::atomic<std::size_t> greetings_ = 0;
    SourceCounter greetingSources_{kGreetingsPerSource};
    ClusterMetrics metrics_;
    LinkRefusals refusals_;
    ForwardedConnections forwarded_;
    Departures departures_;
    asio::io_context& context_;
    SharedState& state_;
    ClusterHostDirectory directory_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<ClusterRegistry> registry_;
};

}  // namespace kelomar::relay
