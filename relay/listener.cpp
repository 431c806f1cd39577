// SPDX-License-Identifier: Apache-2.0
#include "listener.h"

#include <sys/socket.h>

#include <cerrno>

#include "cluster/cluster_node.h"
#include "cluster/incoming_link.h"
#include "http_session.h"
#include "server_tls.h"
#include "shared_state.h"

namespace kelomar::relay {
namespace {

// Runs the accept loop of one listening port: accept() starts one asynchronous accept, and
// onAccepted() deals with its result and starts the next. A new socket needs a connection slot of
// the kind its port's role uses; with one it moves into a session object, without one its
// destructor closes it. When descriptors or buffers run out, the loop goes on through the timer
// pause_ instead. Acceptor and timer share one strand, where stop() closes the one and cancels the
// other, which ends the loop.
constexpr auto kPauseWhenExhausted = std::chrono::milliseconds(100);

}  // namespace

// pause_ takes its executor from acceptor_, so acceptor_ must stay declared before it in the
// class.
Listener::Listener(asio::io_context& context, PortRole role, SharedState& state, ServerTls* tls)
    : context_(context),
      acceptor_(asio::make_strand(context)),
      pause_(acceptor_.get_executor()),
      role_(role),
      state_(state),
      tls_(tls) {}

Listener::Listener(asio::io_context& context, const tcp::endpoint& endpoint, PortRole role,
                   SharedState& state, ServerTls* tls)
    : Listener(context, role, state, tls) {
    acceptor_.open(endpoint.protocol());
    // Has to be set before bind(): it lets a restarted relay take the port while old connections
    // linger in TIME_WAIT.
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

Listener::Listener(asio::io_context& context, int listeningSocket, PortRole role,
                   SharedState& state, ServerTls* tls)
    : Listener(context, role, state, tls) {
    // assign() must be told the protocol of the adopted descriptor, so the family is read from the
    // address the socket is bound to.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(listeningSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw boost::system::system_error(errno, boost::system::system_category());
    }
    acceptor_.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listeningSocket);
}

void Listener::stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
        // Ends a loop that is pausing: its wait completes with an error, so it does not accept
        // again.
        self->pause_.cancel();
    });
}

void Listener::accept() {
    // Each connection gets a strand of its own: its handlers never run at
    // the same time, those of different connections run on every thread.
    acceptor_.async_accept(asio::make_strand(context_),
                           beast::bind_front_handler(&Listener::onAccepted, shared_from_this()));
}

void Listener::onAccepted(const boost::system::error_code& error, tcp::socket socket) {
    // After stop() the pending accept completes with an error and ends here, as does one that a
    // timer handler already queued starts on the closed acceptor.
    if (!acceptor_.is_open()) {
        return;
    }
    // The waiting connection stays in the backlog, so accepting again at once would fail the same
    // way in a tight loop. Other errors fall through to the next accept without a pause.
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
        state_.metrics().acceptFailed();
        state_.logSummary().note("accept failed: out of file descriptors",
                                 "(pausing accepts for a moment)");
        pause_.expires_after(kPauseWhenExhausted);
        pause_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
            if (!waited) {
                self->accept();
            }
        });
        return;
    }
    if (!error) {
        // Taking an error code keeps remote_endpoint() from throwing when the client has already
        // gone.
        boost::system::error_code unknown;
        const asio::ip::address peer = socket.remote_endpoint(unknown).address();
        std::optional<ConnectionSlot> slot = role_ == PortRole::metrics ? state_.takeMetricsSlot()
                                             : role_ == PortRole::cluster
                                                 ? state_.cluster()->takeGreetingSlot(peer)
                                                 : state_.takeSlot();
        // A trusted proxy's connections count against the client it names.
        if (slot && role_ == PortRole::relay && !state_.options().trustedProxies.trusts(peer) &&
            !slot->countSource(state_.sources(), peer)) {
            state_.metrics().refused();
            state_.logSummary().note("dropped a connection beyond the cap per source",
                                     "from " + peer.to_string());
        } else if (slot) {
            // Relayed sessions carry interactive traffic: no Nagle delay.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            if (role_ == PortRole::cluster) {
                std::make_shared<IncomingLink>(std::move(socket), std::move(*slot), state_)->run();
                accept();
                return;
            }
            // This local reference keeps the context alive while the HttpSession constructor uses
            // the raw pointer, even if current() changes meanwhile.
            const std::shared_ptr<asio::ssl::context> tls = tls_ ? tls_->current() : nullptr;
            std::make_shared<HttpSession>(std::move(socket), std::move(*slot), role_, state_,
                                          tls.get())
                ->run();
        } else {
            state_.metrics().refused();
        }
    }
    accept();
}

}  // namespace kelomar::relay
