// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>

#include "pipes/asio.h"

namespace kelomar::relay {

class SharedState;

// Accepts TCP connections, each on a strand of its own and with Nagle off,
// and hands each socket to what serves the port (`serve`): an HttpSession on
// the relay's and the metrics port, an IncomingLink on the cluster port.
// When the process runs out of file descriptors it pauses accepting for a
// moment instead of spinning, and says so in the log summary.
//
// Threading: its accepts, and `serve`, run on a strand of its own; stop()
// may be called from any thread, the rest before run(). Lifetime: kept by
// its pending accept; stop() ends it. The SharedState, and whatever `serve`
// uses, must outlive it.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // Takes an accepted socket; closes it (by dropping it) when the port's
    // caps leave no room for it.
    using Serve = std::function<void(tcp::socket socket)>;

    // Binds and listens; throws boost::system::system_error when it cannot.
    Listener(asio::io_context& context, const tcp::endpoint& endpoint, SharedState& state,
             Serve serve);
    // Accepts on `listeningSocket`, a bound and listening TCP socket it now
    // owns (one systemd passed, say); throws boost::system::system_error
    // when it cannot be used.
    Listener(asio::io_context& context, int listeningSocket, SharedState& state, Serve serve);

    tcp::endpoint localEndpoint() const { return acceptor_.local_endpoint(); }

    void run() { accept(); }
    // Closes the listening socket (on its strand); accepted connections are
    // not touched.
    void stop();

  private:
    // The members only; each public constructor then binds or adopts.
    Listener(asio::io_context& context, SharedState& state, Serve serve);

    void accept();
    void onAccepted(const boost::system::error_code& error, tcp::socket socket);

    asio::io_context& context_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    SharedState& state_;
    Serve serve_;
};

}  // namespace kelomar::relay
