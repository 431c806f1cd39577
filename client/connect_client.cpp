// SPDX-License-Identifier: Apache-2.0
#include "client/connect_client.h"

#include <nlohmann/json.hpp>

#include "client/server_hello.h"
#include "common/localization.h"

namespace kelomar::client {

// Accepts local viewers in a loop and gives each one a ViewerSession that dials the computer.
// start() opens the acceptor and begins that loop, and accept() hands a connected socket to
// serve(). sessions_ owns the running sessions until their end handler or stop() removes them, and
// stopped_ is what late handlers look at to fall silent. The handlers hold a bare `this` and take
// no lock, so they count on the executor's single thread and on the client still being there.
ConnectClient::ConnectClient(asio::any_io_executor executor, Options options, X25519PrivateKey key,
                             Say say, Fatal onFatal)
    : options_(std::move(options)),
      key_(std::move(key)),
      say_(std::move(say)),
      onFatal_(std::move(onFatal)),
      acceptor_(executor) {}

ConnectClient::~ConnectClient() {
    stop();
}

// A step runs when the ones before it left `error` clear, so the message returned is that of the
// first step that failed.
std::optional<std::string> ConnectClient::start() {
    boost::system::error_code error;
    acceptor_.open(options_.listen.protocol(), error);
    if (!error) {
        // Lets a restarted client bind a port whose old connections still linger in TIME_WAIT.
        acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor_.bind(options_.listen, error);
    }
    if (!error) {
        acceptor_.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return error.message();
    }
    accept();
    return std::nullopt;
}

// With port 0 in options_.listen the system picks a port, and its number is read back here.
// Without a bound socket the answer is 0.
std::uint16_t ConnectClient::port() const {
    boost::system::error_code error;
    return acceptor_.local_endpoint(error).port();
}

void ConnectClient::stop() {
    stopped_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Sessions tell their end to handlers that look at `stopped_` only.
    for (const auto& session : std::set(sessions_)) {
        session->stop();
    }
    sessions_.clear();
}

// A failure that is not a TransportError ends the client, whatever alternative it holds.
bool ConnectClient::endsTheClient(const SessionFailure& failure) {
    const auto* transport = std::get_if<TransportError>(&failure);
    if (transport == nullptr) {
        return true;
    }
    switch (transport->kind()) {
        case TransportError::Kind::unauthorized:
        case TransportError::Kind::hostOffline:
        case TransportError::Kind::relayTimeout:
        case TransportError::Kind::rateLimited:
        case TransportError::Kind::notFoundOnLAN:
            return true;
        // A connection that broke says nothing about the next one: another viewer's session dials
        // afresh.
        case TransportError::Kind::failed:
        case TransportError::Kind::closed:
            return false;
    }
    return false;
}

std::string ConnectClient::connectedLine(const std::string& name, Route route,
                                         const std::optional<DisplayLayout>& displays) {
    const std::string through =
        route == Route::lan ? localized("por la red local") : localized("por el servicio remoto");
    return localized("Conectado a ") + name + " " + through + ": " +
           (displays ? describeDisplays(*displays) : localized("pantallas desconocidas"));
}

void ConnectClient::accept() {
    acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket viewer) {
        // The aborted code is an accept cut short by close(); stopped_ catches one that had
        // completed while its handler was still queued at stop().
        if (error == asio::error::operation_aborted || stopped_) {
            return;
        }
        if (!error) {
            serve(std::move(viewer));
        }
        accept();
    });
}

void ConnectClient::serve(tcp::socket viewer) {
    const std::string hello = nlohmann::json{{"device", options_.deviceName}}.dump();
    auto makeInitiator = [this] {
        // key_ and the psk stay here for later viewers, so an initiator gets copies of both.
        return NoiseInitiator(key_.clone(), options_.link.hostKey,
                              SecretBytes::copyOf(options_.link.psk));
    };
    auto session = std::make_shared<ViewerSession>(
        std::move(viewer),
        ViewerSession::Routes{options_.dial, options_.ifSilent, options_.answerLimit},
        std::move(makeInitiator), toBytes(hello));
    // Inserted before start(), so that stop() can reach the session and its end handler has an
    // entry to erase.
    sessions_.insert(session);
    // A shared pointer in the handler would let the session own itself through its own callback.
    std::weak_ptr<ViewerSession> weak = session;
    session->start(
        [this](Route route, const std::optional<DisplayLayout>& displays) {
            say_(connectedLine(options_.link.name, route, displays));
        },
        [this, weak](const std::optional<SessionFailure>& failure) {
            if (stopped_) {
                return;
            }
            // Held to the end of this handler: stop() below may drop the last owner.
            const std::shared_ptr<ViewerSession> ended = weak.lock();
            sessions_.erase(ended);
            if (!failure) {
                return;
            }
            say_(describe(*failure));
            if (endsTheClient(*failure)) {
                // stop() comes before onFatal_ because it sets stopped_, which keeps the other
                // sessions' end handlers from reporting a second fatal failure.
                stop();
                onFatal_(*failure);
            }
        });
}

}  // namespace kelomar::client
