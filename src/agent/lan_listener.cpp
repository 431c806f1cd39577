// SPDX-License-Identifier: Apache-2.0
#include "agent/lan_listener.h"

#include "common/localization.h"

namespace kelomar {
namespace {

// An acceptor, or the system's error.
std::variant<tcp::acceptor, boost::system::error_code> listenOn(asio::any_io_executor queue,
                                                                const tcp::endpoint& endpoint) {
    // Each step runs only if the one before left error clear, so the first failure is what the
    // caller gets, and the acceptor closes as it goes out of scope.
    tcp::acceptor acceptor(queue);
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error && endpoint.protocol() == tcp::v6()) {
        // One socket for IPv6 and IPv4 clients.
        acceptor.set_option(asio::ip::v6_only(false), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return error;
    }
    return acceptor;
}

}  // namespace

std::string LanListenerError::description() const {
    return localized("No se pudo abrir el puerto de escucha (") + reason +
           localized("); se reintentará");
}

std::variant<std::shared_ptr<LanListener>, LanListenerError> LanListener::open(
    asio::any_io_executor queue, std::uint16_t port) {
    // IPv6 goes first because its socket can serve both families. IPv4 is tried after any failure,
    // so when both fail the reason comes from the IPv4 attempt.
    auto acceptor = listenOn(queue, {tcp::v6(), port});
    if (std::holds_alternative<boost::system::error_code>(acceptor)) {
        acceptor = listenOn(queue, {tcp::v4(), port});  // IPv6 switched off on this host
    }
    if (const auto* error = std::get_if<boost::system::error_code>(&acceptor)) {
        return LanListenerError{error->message()};
    }
    return std::make_shared<LanListener>(PassKey(), std::move(std::get<tcp::acceptor>(acceptor)));
}

// The port is read from the bound socket, since asking for 0 leaves the number to the system.
// acceptor_ must stay declared before port_ and retryTimer_, which are initialised from it.
LanListener::LanListener(PassKey, tcp::acceptor acceptor)
    : acceptor_(std::move(acceptor)),
      port_(acceptor_.local_endpoint().port()),
      retryTimer_(acceptor_.get_executor()) {}

void LanListener::start(AcceptHandler onAccept, FailureHandler onFailure) {
    onAccept_ = std::move(onAccept);
    onFailure_ = std::move(onFailure);
    acceptNext();
}

void LanListener::acceptNext() {
    acceptor_.async_accept([weak = weak_from_this()](const boost::system::error_code& error,
                                                     tcp::socket socket) {
        auto self = weak.lock();
        // A successful accept may already be queued when cancel closes the acceptor; the open
        // check drops it, so onAccept_ is not called afterwards.
        if (!self || !self->acceptor_.is_open()) {
            return;
        }
        if (!error || error == asio::error::connection_aborted) {
            // A client that gave up before we took it is its own trouble.
            if (!error) {
                self->onAccept_(std::move(socket));
            }
            self->acceptNext();
        } else if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space) {
            // A passing shortage: try again shortly rather than spin.
            self->retryTimer_.expires_after(std::chrono::milliseconds(100));
            // Cancelling the timer delivers an error and ends the loop. If the wait had already
            // expired, acceptNext fails on the closed acceptor and the open check stops it.
            self->retryTimer_.async_wait([weak = self->weak_from_this()](auto timerError) {
                if (auto listener = weak.lock(); listener && !timerError) {
                    listener->acceptNext();
                }
            });
        } else {
            // Any other error is final. exchange empties the member before the call, and self
            // keeps the listener alive even if the handler releases it.
            self->acceptor_.close();
            std::exchange(self->onFailure_, nullptr)();
        }
    });
}

// The overload taking an error code keeps a failed close from throwing before the timer is
// cancelled.
void LanListener::cancel() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
}

}  // namespace kelomar
