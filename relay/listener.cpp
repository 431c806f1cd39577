#include "listener.h"

#include <sys/socket.h>

#include <cerrno>

#include "event_log.h"
#include "http_session.h"
#include "shared_state.h"

namespace kelomar::relay {
namespace {

constexpr auto kPauseWhenExhausted = std::chrono::milliseconds(100);

}  // namespace

Listener::Listener(asio::io_context& context, const tcp::endpoint& endpoint, SharedState& state,
                   asio::ssl::context* tls)
    : context_(context), acceptor_(context), pause_(context), state_(state), tls_(tls) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

Listener::Listener(asio::io_context& context, int listeningSocket, SharedState& state,
                   asio::ssl::context* tls)
    : context_(context), acceptor_(context), pause_(context), state_(state), tls_(tls) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(listeningSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw boost::system::system_error(errno, boost::system::system_category());
    }
    acceptor_.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listeningSocket);
}

void Listener::stop() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    pause_.cancel();
}

void Listener::accept() {
    acceptor_.async_accept(context_,
                           beast::bind_front_handler(&Listener::onAccepted, shared_from_this()));
}

void Listener::onAccepted(const boost::system::error_code& error, tcp::socket socket) {
    if (!acceptor_.is_open()) {
        return;
    }
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
        logEvent("out of file descriptors: accepting again in a moment");
        pause_.expires_after(kPauseWhenExhausted);
        pause_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
            if (!waited) {
                self->accept();
            }
        });
        return;
    }
    if (!error) {
        if (std::optional<ConnectionSlot> slot = state_.takeSlot()) {
            // Relayed sessions carry interactive traffic: no Nagle delay.
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(std::move(socket), std::move(*slot), state_, tls_)->run();
        } else {
            state_.metrics().refused();
        }
    }
    accept();
}

}  // namespace kelomar::relay
