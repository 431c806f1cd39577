// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "http_session.h"
#include "pipes/asio.h"

namespace kelomar::relay {

class ServerTls;
class SharedState;

// Accepts TCP connections and gives each one an HttpSession for its port's
// role (on the cluster port, an IncomingLink first), on a strand of its own,
// as long as the port's connection cap leaves room (the relay's, the metrics
// port's, or on the cluster port the cap of connections still greeting);
// beyond it a new socket is closed at once. When the process runs out of
// file descriptors it pauses accepting for a moment instead of spinning, and
// says so in the log summary.
//
// Threading: its accepts run on a strand of their own; stop() may be called
// from any thread, the rest before run(). Lifetime: kept by its pending
// accept; stop() ends it. The SharedState and the ServerTls must outlive it.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // Binds and listens; throws boost::system::system_error when it cannot.
    // `tls`: the server's certificate, each new connection taking the context
    // current when it is accepted; nullptr for plain connections.
    Listener(asio::io_context& context, const tcp::endpoint& endpoint, PortRole role,
             SharedState& state, ServerTls* tls);
    // Accepts on `listeningSocket`, a bound and listening TCP socket it now
    // owns (one systemd passed, say); throws boost::system::system_error
    // when it cannot be used.
    Listener(asio::io_context& context, int listeningSocket, PortRole role, SharedState& state,
             ServerTls* tls);

    tcp::endpoint localEndpoint() const { return acceptor_.local_endpoint(); }

    void run() { accept(); }
    // Closes the listening socket (on its strand); accepted connections are
    // not touched.
    void stop();

  private:
    // The members only; each public constructor then binds or adopts.
    Listener(asio::io_context& context, PortRole role, SharedState& state, ServerTls* tls);

    void accept();
    void onAccepted(const boost::system::error_code& error, tcp::socket socket);

    asio::io_context& context_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    PortRole role_;
    SharedState& state_;
    ServerTls* tls_;
};

}  // namespace kelomar::relay
