// SPDX-License-Identifier: Apache-2.0
#include "listener.h"

#include <sys/socket.h>

#include <cerrno>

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

Listener::Listener(asio::io_context& context, SharedState& state, Serve serve)
    : context_(context),
      acceptor_(asio::make_strand(context)),
      pause_(acceptor_.get_executor()),
      state_(state),
      serve_(std::move(serve)) {}

Listener::Listener(asio::io_context& context, const tcp::endpoint& endpoint, SharedState& state,
                   Serve serve)
    : Listener(context, state, std::move(serve)) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

Listener::Listener(asio::io_context& context, int listeningSocket, SharedState& state, Serve serve)
    : Listener(context, state, std::move(serve)) {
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
    if (!acceptor_.is_open()) {
        return;
    }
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
        // Relayed sessions carry interactive traffic: no Nagle delay.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        serve_(std::move(socket));
    }
    accept();
}

}  // namespace kelomar::relay
