// SPDX-License-Identifier: Apache-2.0
#include "client/viewer_session.h"

#include "client/server_hello.h"
#include "common/localization.h"

namespace kelomar::client {

// Carries one local viewer to the paired computer. A session dials a route, sends the first Noise
// message once the pipe is ready, and on a valid reply hands the viewer socket and the pipe to a
// SealedBridge. If a LAN pipe stays silent, it starts over once on the fallback route with a new
// handshake. Every ending goes through finish(), which reports it a single time. Callbacks hold
// weak references, so the owner must keep the session alive, and attempt_ tells the current pipe's
// callbacks from those of one given up.
std::string describe(const SessionFailure& failure) {
    if (const auto* transport = std::get_if<TransportError>(&failure)) {
        // A session that was up ends without a failure: this one never was.
        if (transport->kind() == TransportError::Kind::closed) {
            return localized(
                "El equipo cerró la conexión sin responder: puede estar ocupado o "
                "reiniciándose. Vuelve a intentarlo.");
        }
        return transport->description();
    }
    return description(std::get<NoiseError>(failure));
}

// Members are initialized in the order the class declares them, not in this list's order. viewer_
// has to be declared before answerTimer_, and makeInitiator_ before initiator_, because the later
// ones use them.
ViewerSession::ViewerSession(tcp::socket viewer, Routes routes, MakeInitiator makeInitiator,
                             Bytes hello)
    : viewer_(std::move(viewer)),
      routes_(std::move(routes)),
      makeInitiator_(std::move(makeInitiator)),
      initiator_(makeInitiator_()),
      answerTimer_(viewer_.get_executor()),
      hello_(std::move(hello)) {}

// The session must already be owned by a shared_ptr: otherwise weak_from_this() is empty and the
// dial's result is dropped.
void ViewerSession::start(ConnectedHandler onConnected, EndHandler onEnd) {
    onConnected_ = std::move(onConnected);
    onEnd_ = std::move(onEnd);
    boost::system::error_code ignored;
    // Sends small writes to the viewer without delay. A failure costs only latency, so it is
    // ignored.
    viewer_.set_option(tcp::no_delay(true), ignored);
    routes_.dial(viewer_.get_executor(), [weak = weak_from_this()](auto result) {
        if (auto self = weak.lock()) {
            self->onPipe(std::move(result));
        }
    });
}

void ViewerSession::stop() {
    // No failure means a wanted end; onEnd still hears it unless the session had already ended.
    finish(std::nullopt);
}

void ViewerSession::onPipe(std::variant<DialledPipe, TransportError> result) {
    if (ended_) {
        // The dial outlasted the session. finish() never saw this pipe, so it is closed here.
        if (auto* dialled = std::get_if<DialledPipe>(&result)) {
            dialled->pipe->close();
        }
        return;
    }
    if (auto* error = std::get_if<TransportError>(&result)) {
        finish(*error);
        return;
    }
    DialledPipe dialled = std::get<DialledPipe>(std::move(result));
    pipe_ = std::move(dialled.pipe);
    route_ = dialled.route;
    // What a pipe given up for another route still reports is not heard.
    pipe_->start([weak = weak_from_this(), attempt = ++attempt_](const TransportEvent& event) {
        if (auto self = weak.lock(); self && self->attempt_ == attempt) {
            self->onPipeEvent(event);
        }
    });
}

void ViewerSession::onPipeEvent(const TransportEvent& event) {
    switch (event.kind) {
        case TransportEvent::Kind::waiting:
            // A viewer waiting for a route that may never come is worse off
            // than one told why at once.
            finish(TransportError::failed(event.reason));
            return;
        case TransportEvent::Kind::failed:
            // A failure without a reason counts as closed, which describe() words as a computer
            // that may be busy.
            finish(event.error.value_or(TransportError(TransportError::Kind::closed)));
            return;
        case TransportEvent::Kind::ready:
            break;
    }
    // A repeated ready event must not send a second hello. onSilence resets the flag for the next
    // pipe.
    if (std::exchange(helloSent_, true) || ended_) {
        return;
    }
    Bytes message1;
    try {
        message1 = initiator_.writeHello(hello_);
    } catch (const NoiseFailure& failure) {
        finish(failure.error());
        return;
    }
    pipe_->send(std::move(message1), [weak = weak_from_this(), attempt = attempt_](auto error) {
        if (auto self = weak.lock(); self && self->attempt_ == attempt && error) {
            self->finish(*error);
        }
    });
    pipe_->receive([weak = weak_from_this(), attempt = attempt_](MessagePipe::Received received) {
        if (auto self = weak.lock(); self && self->attempt_ == attempt) {
            self->onServerHello(std::move(received));
        }
    });
    // The limit starts when the hello is sent, so time spent dialling does not count against it.
    answerTimer_.expires_after(routes_.answerLimit);
    answerTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto self = weak.lock(); self && !error) {
            self->onSilence();
        }
    });
}

void ViewerSession::onSilence() {
    // Cancelling cannot recall a timer that has already expired with its handler queued, so a
    // reply or an end may have come first.
    if (ended_ || bridge_) {
        return;
    }
    // Only a silent LAN pipe gets a second try, and only when a fallback is set.
    if (route_ != Route::lan || !routes_.ifSilent) {
        finish(TransportError(TransportError::Kind::relayTimeout));
        return;
    }
    // The listener took the connection but nothing behind it answers: the
    // relay may still reach the computer, with a handshake of its own.
    ++attempt_;
    // attempt_ was raised first, so whatever closing makes this pipe report is ignored. If the LAN
    // pipe had number 1, it is now 2 and the next pipe gets 3.
    pipe_->close();
    pipe_.reset();
    helloSent_ = false;
    // The old initiator has already written its first message, and a Noise handshake cannot be
    // restarted halfway.
    initiator_ = makeInitiator_();
    // Taking the fallback empties ifSilent, so a second silence ends the session.
    routes_.dial = std::exchange(routes_.ifSilent, nullptr);
    routes_.dial(viewer_.get_executor(), [weak = weak_from_this()](auto result) {
        if (auto self = weak.lock()) {
            self->onPipe(std::move(result));
        }
    });
}

void ViewerSession::onServerHello(MessagePipe::Received received) {
    if (ended_) {
        return;
    }
    answerTimer_.cancel();
    if (received.error) {
        finish(*received.error);
        return;
    }
    std::optional<DisplayLayout> displays;
    std::optional<NoiseSession> keys;
    try {
        NoiseInitiator::ServerHello reply = initiator_.readServerHello(received.message);
        keys = std::move(reply.session);
        // Displays may be absent when the payload has another shape; the session goes on without
        // them.
        displays = displaysFromServerHello(reply.payload);
    } catch (const NoiseFailure& failure) {
        finish(failure.error());
        return;
    }
    if (onConnected_) {
        onConnected_(route_, displays);
    }
    // The viewer socket now belongs to the bridge, while the pipe stays shared with this session.
    // From here on finish() reaches the viewer by stopping the bridge.
    bridge_ = std::make_shared<SealedBridge>(std::move(viewer_), pipe_, std::move(*keys));
    bridge_->start(nullptr, [weak = weak_from_this()](const BridgeEnd& end) {
        if (auto self = weak.lock()) {
            const auto* failure = std::get_if<BridgeFailure>(&end);
            self->finish(failure ? std::optional<SessionFailure>(*failure) : std::nullopt);
        }
    });
}

void ViewerSession::finish(std::optional<SessionFailure> failure) {
    // Stopping the bridge or closing the pipe below may lead back here; the flag makes that second
    // call return at once.
    if (std::exchange(ended_, true)) {
        return;
    }
    answerTimer_.cancel();
    if (bridge_) {
        bridge_->stop();
    }
    boost::system::error_code ignored;
    // Errors are ignored because the viewer may have hung up already or the socket may have moved
    // into the bridge.
    viewer_.shutdown(tcp::socket::shutdown_both, ignored);
    viewer_.close(ignored);
    if (pipe_) {
        pipe_->close();
    }
    // Called last, when everything is closed. The handler is moved into a local, so it stays valid
    // even if the owner drops the session during the call.
    if (auto onEnd = std::move(onEnd_)) {
        onEnd(failure);
    }
}

}  // namespace kelomar::client
