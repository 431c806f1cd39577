#include "relay_server.h"

#include <systemd/sd-daemon.h>

#include <csignal>
#include <sstream>

#include "event_log.h"
#include "listener.h"

namespace kelomar::relay {

namespace {

std::shared_ptr<Listener> makeListener(asio::io_context& context, SharedState& state,
                                       asio::ssl::context* tls,
                                       std::optional<int> listeningSocket) {
    if (listeningSocket) {
        return std::make_shared<Listener>(context, *listeningSocket, state, tls);
    }
    return std::make_shared<Listener>(context, state.options().listen, state, tls);
}

}  // namespace

RelayServer::RelayServer(RelayOptions options, std::optional<asio::ssl::context> tls,
                         std::optional<int> listeningSocket)
    : tls_(std::move(tls)),
      state_(std::move(options)),
      listener_(makeListener(context_, state_, tls_ ? &*tls_ : nullptr, listeningSocket)),
      signals_(context_, SIGTERM, SIGINT),
      shutdownLimit_(context_) {}

RelayServer::~RelayServer() = default;

void RelayServer::run() {
    std::ostringstream where;
    where << listener_->localEndpoint();
    logEvent("listening on " + where.str() + (tls_ ? " (TLS)" : " (plain WebSocket)"));
    listener_->run();
    // Without NOTIFY_SOCKET (not started by systemd) this does nothing.
    sd_notify(0, "READY=1");
    signals_.async_wait(beast::bind_front_handler(&RelayServer::onSignal, this));
    context_.run();
    logEvent("stopped");
}

void RelayServer::onSignal(const boost::system::error_code& error, int signal) {
    if (error) {
        return;
    }
    logEvent(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    sd_notify(0, "STOPPING=1");
    listener_->stop();
    shutdownLimit_.expires_after(state_.options().shutdownTimeout);
    shutdownLimit_.async_wait([this](const boost::system::error_code& waited) {
        if (!waited) {
            context_.stop();
        }
    });
    // Sockets still before their upgrade are simply dropped with the context.
    state_.stop([this] { context_.stop(); });
}

}  // namespace kelomar::relay
