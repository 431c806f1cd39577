// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>

#include "cluster/cluster_secret.h"
#include "pipes/asio.h"
#include "relay_options.h"
#include "server_tls.h"
#include "shared_state.h"

namespace kelomar::relay {

class ClusterNode;
class Listener;

// The whole relay: the listeners, every connection, the log summary and the
// signal handling, on one io_context that a pool of threads runs (one per
// core unless the options say how many), each connection on its own strand.
// SIGTERM or SIGINT stops accepting and closes every WebSocket connection
// with 1001 (telling systemd it is stopping); run() returns once they are
// closed, or when the shutdown time-out has passed, and every thread it
// started has ended. With cluster options it is a node of a cluster too: it
// then also stops accepting forwarded connections, removes its registrations
// and waits for the connections it forwards to end (the nodes they went to
// close them with 1001) before it returns. SIGHUP reads the TLS certificate
// and key again (ServerTls::reload) and logs what came of it.
//
// Threading: construct and run on one thread, which serves as one of the
// pool. Lifetime: run() once.
class RelayServer {
  public:
    // Binds the listening socket, or takes `listeningSocket` (one systemd
    // passed) instead; throws boost::system::system_error when it cannot.
    // `tls`: the server's certificate, null for plain WebSocket. `clusterSecret`:
    // present exactly when the options make this relay a cluster node.
    RelayServer(RelayOptions options, std::unique_ptr<ServerTls> tls,
                std::optional<int> listeningSocket = std::nullopt,
                std::optional<ClusterSecret> clusterSecret = std::nullopt);
    ~RelayServer();

    // Logs the listening address (and the number of threads) first and tells
    // systemd it is ready (when systemd started it), then serves until stopped.
    void run();

  private:
    void onSignal(const boost::system::error_code& error, int signal);
    // Reloads the certificate, then waits for the next SIGHUP.
    void onHangup(const boost::system::error_code& error, int signal);
    // Writes the log summary of the past interval, then waits for the next.
    void summarizeLog();

    // Declared before the context so that sessions, destroyed with it, still
    // find them.
    std::unique_ptr<ServerTls> tls_;
    SharedState state_;
    const unsigned threads_;
    // Before the context, which destroys connections that hold its counts;
    // released before the context is destroyed.
    std::unique_ptr<ClusterNode> cluster_;  // with cluster options
    asio::io_context context_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Listener> metricsListener_;  // with --metrics-listen
    asio::steady_timer logSummaryTimer_;
    asio::signal_set signals_;
    asio::signal_set hangups_;
    asio::steady_timer shutdownLimit_;
};

}  // namespace kelomar::relay
