// SPDX-License-Identifier: Apache-2.0
#include "client_session.h"

#include "credentials.h"
#include "event_log.h"
#include "host_session.h"
#include "shared_state.h"

namespace kelomar::relay {

// Carries a remote client from its upgrade to the pairing with its host's data connection.
// onUpgrade() enters it among the SharedState's waiting clients and onOpen() announces it; the
// wait then ends by a join, a refusal, the time-out, too much held data or the client leaving. A
// non-empty sessionId_ means this object has not yet learned that the wait is over. join() and
// refuseUnannounced() only post to the executor, where the rest of their work runs.
ClientSession::ClientSession(WebSocketStream stream, ConnectionSlot slot, SharedState& state,
                             asio::ip::address from, std::string hostId)
    : ForwardingSession(ConnectionKind::client, std::move(stream), std::move(slot), state,
                        std::move(from)),
      hostId_(std::move(hostId)),
      timer_(executor()) {}

// stopWaiting() does nothing once sessionId_ is empty; otherwise it keeps a destroyed session's id
// from staying among the waiting clients.
ClientSession::~ClientSession() {
    stopWaiting();
    if (paired()) {
        state().metrics().sessionEnded();
        logEvent("session #" + std::to_string(number_) + " ended");
    }
}

void ClientSession::onUpgrade() {
    if (!state().allowClient(from())) {
        refuseOnOpen(kRateLimited, "client");
        return;
    }
    host_ = state().findHost(hostId_);
    if (!host_) {
        refuseOnOpen(kNotFound, "client for an offline host");
        return;
    }
    // Nobody can join it before onOpen() announces its session id.
    std::string sessionId = newSessionId();
    if (!state().addPending(sessionId, hostId_, self<ClientSession>())) {
        host_.reset();
        refuseOnOpen(kRateLimited, "client beyond its host's waiting limit",
                     "host " + std::string(hostTag(hostId_)));
        return;
    }
    // Set only once the place is taken: stopWaiting() and onEnded() read a non-empty id as a
    // client that is waiting.
    sessionId_ = std::move(sessionId);
    number_ = state().nextSessionNumber();
}

void ClientSession::onOpen() {
    // A join or refusal can come from now on; it runs here after this step.
    std::exchange(host_, nullptr)->announce(sessionId_);
    logEvent("session #" + std::to_string(number_) + " waits for host " +
             std::string(hostTag(hostId_)) + ", client from " + from().to_string());
    timer_.expires_after(state().options().pendingTimeout);
    // The handler's shared pointer keeps the session alive until the timer fires or is cancelled.
    timer_.async_wait(
        beast::bind_front_handler(&ClientSession::onPendingTimeout, self<ClientSession>()));
    readNext();
}

void ClientSession::join(std::shared_ptr<ForwardingSession> data) {
    asio::post(executor(),
               [self = self<ClientSession>(), data = std::move(data)] { self->onJoined(data); });
}

void ClientSession::onJoined(const std::shared_ptr<ForwardingSession>& data) {
    sessionId_.clear();  // the SharedState has let go of it already
    timer_.cancel();
    // Refused a moment ago (too much held), the join came too late.
    if (!pair(data)) {
        return;
    }
    // Counted only after pair() succeeds, to match the destructor, which counts an end only if
    // paired().
    state().metrics().sessionJoined();
    logEvent("session #" + std::to_string(number_) + " joined by host " +
             std::string(hostTag(hostId_)));
}

void ClientSession::refuseUnannounced() {
    asio::post(executor(), [self = self<ClientSession>()] {
        self->sessionId_.clear();
        self->timer_.cancel();
        if (self->closing()) {
            return;  // refused for another reason a moment ago
        }
        self->reject(kTimedOut, "client whose host does not read",
                     "session #" + std::to_string(self->number_) + ", host " +
                         std::string(hostTag(self->hostId_)));
    });
}

void ClientSession::onHeld() {
    const RelayOptions& options = state().options();
    // Reaching a bound is allowed: with heldMessages at 4, a count of 4 stays and 5 closes.
    if (heldMessages() > options.heldMessages || heldBytes() > options.heldBytes) {
        // Leaves the waiting clients before closing, and clears the id so that onEnded() does not
        // log a second ending.
        stopWaiting();
        logEvent("session #" + std::to_string(number_) +
                 " closed: too much before the host joined");
        closeWith(beast::websocket::close_code::policy_error);
    }
}

void ClientSession::onEnded() {
    // Must come before stopWaiting(), which clears the id tested here.
    if (!sessionId_.empty()) {
        logEvent("session #" + std::to_string(number_) + " left before the host joined");
    }
    stopWaiting();
}

void ClientSession::onPendingTimeout(const boost::system::error_code& error) {
    // Cancelling cannot recall a handler already queued without an error; the empty id stops that
    // one.
    if (error || sessionId_.empty()) {
        return;
    }
    // A join or refusal that took it out first is on its way here.
    if (!state().removePending(sessionId_)) {
        return;
    }
    sessionId_.clear();
    reject(kTimedOut, "client whose host did not join",
           "session #" + std::to_string(number_) + ", host " + std::string(hostTag(hostId_)));
}

void ClientSession::stopWaiting() {
    if (!sessionId_.empty()) {
        state().removePending(sessionId_);
        sessionId_.clear();
        timer_.cancel();
    }
}

}  // namespace kelomar::relay
