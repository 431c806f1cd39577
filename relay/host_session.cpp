#include "host_session.h"

#include <nlohmann/json.hpp>

#include "client_session.h"
#include "event_log.h"
#include "shared_state.h"

namespace kelomar::relay {
namespace {

constexpr int kControlSendBuffer = 4096;

}  // namespace

HostSession::HostSession(WebSocketStream stream, ConnectionSlot slot, SharedState& state,
                         asio::ip::address from, std::string hostId, bool authorized)
    : WebSocketSession(ConnectionKind::host, std::move(stream), std::move(slot), state,
                       std::move(from)),
      hostId_(std::move(hostId)),
      authorized_(authorized) {}

HostSession::~HostSession() {
    if (registered_) {
        state().unregisterHost(hostId_, *this);
        logEvent("host " + std::string(hostTag(hostId_)) + " offline");
    }
}

void HostSession::onOpen() {
    // Wrong tokens pay from a bucket of their own: they cannot use up the
    // registrations of hosts that share their address.
    if (!authorized_) {
        reject(state().allowFailedAuthentication(from()) ? kUnauthorized : kRateLimited, "host");
        return;
    }
    if (!state().allowRegistration(from())) {
        reject(kRateLimited, "host");
        return;
    }
    registered_ = true;
    // Announcements are small: a small kernel buffer keeps idle hosts cheap
    // and lets the queue bound notice a host that stops reading soon.
    stream().visit([](auto& ws) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().set_option(
            asio::socket_base::send_buffer_size(kControlSendBuffer), ignored);
    });
    if (HostSession* older = state().registerHost(hostId_, *this)) {
        older->registered_ = false;
        older->replace();
        logEvent("host " + std::string(hostTag(hostId_)) + " replaced its control connection");
    }
    logEvent("host " + std::string(hostTag(hostId_)) + " online from " + from().to_string());
    readNext();
}

void HostSession::announce(const std::string& sessionId) {
    const std::size_t inFlight = writing() ? 1 : 0;
    if (outbox_.size() - inFlight >= state().options().announcementsPerHost) {
        const auto oldest = outbox_.begin() + static_cast<std::ptrdiff_t>(inFlight);
        if (ClientSession* client = state().takePending(oldest->sessionId, hostId_)) {
            client->refuseUnannounced();
        }
        outbox_.erase(oldest);
    }
    outbox_.push_back(
        {sessionId, nlohmann::json{{"type", "dovevev"}, {"session", sessionId}}.dump()});
    if (!writing()) {
        writeNext();
    }
}

void HostSession::takenElsewhere() {
    const auto executor = stream().visit([](auto& ws) { return ws.get_executor(); });
    asio::post(executor, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        auto& host = static_cast<HostSession&>(*self);
        if (std::exchange(host.registered_, false)) {
            host.state().unregisterHost(host.hostId_, host);
            logEvent("host " + std::string(hostTag(host.hostId_)) +
                     " moved to another node; closing its control connection here");
        }
        host.replace();
    });
}

void HostSession::readNext() {
    readMessage(readBuffer_);
}

void HostSession::onMessage(const boost::system::error_code& error) {
    if (error) {
        return;
    }
    readBuffer_ = {};  // hosts have nothing to say here; keep idle connections small
    readNext();
}

void HostSession::writeNext() {
    if (closing()) {
        return;
    }
    writeStarted();
    stream().visit([&](auto& ws) {
        ws.text(true);
        ws.async_write(asio::buffer(outbox_.front().text),
                       beast::bind_front_handler(&HostSession::onWritten, self<HostSession>()));
    });
}

void HostSession::onWritten(const boost::system::error_code& error, std::size_t) {
    outbox_.erase(outbox_.begin());
    if (!writeFinished() || error) {
        outbox_.clear();
        return;
    }
    if (!outbox_.empty()) {
        writeNext();
    }
}

}  // namespace kelomar::relay
