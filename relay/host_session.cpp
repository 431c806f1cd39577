#include "host_session.h"

#include <nlohmann/json.hpp>

#include "event_log.h"
#include "shared_state.h"

namespace kelomar::relay {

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
    if (!state().allowRegistration(from())) {
        reject(kRateLimited, "host");
        return;
    }
    if (!authorized_) {
        reject(kUnauthorized, "host");
        return;
    }
    registered_ = true;
    if (HostSession* older = state().registerHost(hostId_, *this)) {
        older->registered_ = false;
        older->replace();
        logEvent("host " + std::string(hostTag(hostId_)) + " replaced its control connection");
    }
    logEvent("host " + std::string(hostTag(hostId_)) + " online from " + from().to_string());
    readNext();
}

void HostSession::announce(const std::string& sessionId) {
    outbox_.push_back(nlohmann::json{{"type", "dovevev"}, {"session", sessionId}}.dump());
    if (outbox_.size() == 1) {
        writeNext();
    }
}

void HostSession::readNext() {
    stream().visit([&](auto& ws) {
        ws.async_read(readBuffer_,
                      beast::bind_front_handler(&HostSession::onRead, self<HostSession>()));
    });
}

void HostSession::onRead(const boost::system::error_code& error, std::size_t) {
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
        ws.async_write(asio::buffer(outbox_.front()),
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
