// SPDX-License-Identifier: Apache-2.0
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
    goOffline();
}

void HostSession::goOffline() {
    if (std::exchange(registered_, false)) {
        state().unregisterHost(hostId_, *this);
        logEvent("host " + std::string(hostTag(hostId_)) + " offline");
    }
}

void HostSession::onUpgrade() {
    // Wrong tokens pay from a bucket of their own: they cannot use up the
    // registrations of hosts that share their address.
    if (!authorized_) {
        refuseOnOpen(state().allowFailedAuthentication(from()) ? kUnauthorized : kRateLimited,
                     "host");
        return;
    }
    if (!state().allowRegistration(from())) {
        refuseOnOpen(kRateLimited, "host");
        return;
    }
    registered_ = true;
    // Announcements are small: a small kernel buffer keeps idle hosts cheap
    // and lets the queue bound notice a host that stops reading soon.
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream()).socket().set_option(
        asio::socket_base::send_buffer_size(kControlSendBuffer), ignored);
    // Answered once the host directory has the host: from then on, any
    // relay of a cluster finds it.
    // Nothing is pending on the session meanwhile: the callback keeps it.
    holdUpgrade();
    const auto registered = [session = self<HostSession>()] { session->releaseUpgrade(); };
    if (const auto older = state().registerHost(hostId_, self<HostSession>(), registered)) {
        older->replace();
        logEvent("host " + std::string(hostTag(hostId_)) + " replaced its control connection");
    }
    logEvent("host " + std::string(hostTag(hostId_)) + " online from " + from().to_string());
}

void HostSession::onOpen() {
    // Runs inside a read, on this strand; the stream lives in this session.
    stream().control_callback([this](beast::websocket::frame_type kind, beast::string_view) {
        if (kind == beast::websocket::frame_type::close) {
            goOffline();
        }
    });
    readNext();
    writeNext();  // announcements that came during the upgrade
}

void HostSession::announce(std::string sessionId) {
    asio::post(executor(),
               [self = self<HostSession>(), sessionId = std::move(sessionId)]() mutable {
                   self->queue(std::move(sessionId));
               });
}

void HostSession::replace() {
    asio::post(executor(), [self = self<HostSession>()] {
        // The newer one holds the host id now: nothing to take out.
        self->registered_ = false;
        self->closeWith(kReplaced);
    });
}

void HostSession::queue(std::string sessionId) {
    const std::size_t inFlight = writing() ? 1 : 0;
    if (outbox_.size() - inFlight >= state().options().announcementsPerHost) {
        const auto oldest = outbox_.begin() + static_cast<std::ptrdiff_t>(inFlight);
        if (const auto client = state().takePending(oldest->sessionId, hostId_)) {
            client->refuseUnannounced();
        }
        outbox_.erase(oldest);
    }
    std::string text = nlohmann::json{{"type", "dovevev"}, {"session", sessionId}}.dump();
    outbox_.push_back({std::move(sessionId), std::move(text)});
    if (open() && !writing()) {
        writeNext();
    }
}

void HostSession::takenElsewhere() {
    asio::post(executor(), [self = self<HostSession>()] {
        if (self->registered_) {
            logEvent("host " + std::string(hostTag(self->hostId_)) +
                     " moved to another node; closing its control connection here");
        }
        self->goOffline();
        self->closeWith(kReplaced);
    });
}

void HostSession::readNext() {
    readMessage(readBuffer_);
}

void HostSession::onMessage(const boost::system::error_code& error) {
    if (error) {
        goOffline();
        return;
    }
    readBuffer_.release();  // hosts have nothing to say here; keep idle connections small
    readNext();
}

void HostSession::writeNext() {
    if (closing() || outbox_.empty()) {
        return;
    }
    writeStarted();
    stream().text(true);
    stream().async_write(asio::buffer(outbox_.front().text),
                         beast::bind_front_handler(&HostSession::onWritten, self<HostSession>()));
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
