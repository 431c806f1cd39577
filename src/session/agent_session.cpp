// SPDX-License-Identifier: Apache-2.0
#include "session/agent_session.h"

#include <variant>

#include "pipes/tcp_options.h"
#include "session/display_layout.h"
#include "session/hello.h"
#include "session/sealed_bridge.h"

namespace kelomar {
namespace {

// Carries one client from its first message on a pipe to a sealed bridge with the VNC server on
// the loopback address. A ready pipe delivers the hello, the answer yields the session keys, and
// the connection to the server starts once both keys and port are there; the bridge then takes
// over socket, pipe and keys. The phase tells late timer completions from current ones and decides
// which reason an ending bridge gives. Failures at every stage meet in end(), which takes effect
// once.
SessionEnd reasonFor(const BridgeEnd& end) {
    if (const auto* side = std::get_if<BridgeSide>(&end)) {
        return *side == BridgeSide::socket ? SessionEnd::vncServerLeft : SessionEnd::clientLeft;
    }
    return std::holds_alternative<NoiseError>(std::get<BridgeFailure>(end))
               ? SessionEnd::messageRejected
               : SessionEnd::connectionLost;
}

}  // namespace

AgentSession::AgentSession(std::string id, Route route, std::shared_ptr<MessagePipe> pipe,
                           NoiseHandshake handshake, std::optional<std::uint16_t> vncPort,
                           std::shared_ptr<DisplaySource> displays, asio::any_io_executor queue,
                           const SessionTiming& timing)
    : id_(std::move(id)),
      route_(route),
      vncPort_(vncPort),
      timing_(timing),
      displays_(std::move(displays)),
      pipe_(std::move(pipe)),
      handshake_(std::move(handshake)),
      vnc_(queue),
      handshakeTimer_(queue),
      connectTimer_(queue) {}

// The session must already be owned by a shared_ptr: with an empty weak pointer the pipe's events
// would be dropped silently. The callbacks are stored first so that they are in place for the
// first event.
void AgentSession::start(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
    pipe_->start([weak = weak_from_this()](const TransportEvent& event) {
        if (auto self = weak.lock()) {
            self->onPipeEvent(event);
        }
    });
    armHandshakeTimer();
}

void AgentSession::armHandshakeTimer() {
    handshakeTimer_.expires_after(timing_.handshakeTimeout);
    // Cancelling cannot recall a wait that has already expired and is queued without an error.
    // Comparing the phase at arming with the present one drops it: a wait armed before the hello
    // does nothing once the phase is connectingVNC.
    handshakeTimer_.async_wait(
        [weak = weak_from_this(), armedIn = phase_](const boost::system::error_code& error) {
            auto self = weak.lock();
            if (!error && self && self->phase_ == armedIn) {
                self->end(SessionEnd::notProven);
            }
        });
}

void AgentSession::onPipeEvent(const TransportEvent& event) {
    switch (event.kind) {
        case TransportEvent::Kind::waiting:
            break;
        case TransportEvent::Kind::failed:
            end(SessionEnd::notProven);
            break;
        case TransportEvent::Kind::ready:
            // Asks for one message only, the hello; the pipe is handed to the bridge later.
            pipe_->receive([weak = weak_from_this()](MessagePipe::Received received) {
                if (auto self = weak.lock()) {
                    self->onHello(std::move(received));
                }
            });
            break;
    }
}

void AgentSession::onHello(MessagePipe::Received received) {
    if (ended_) {
        return;
    }
    if (received.error) {
        end(SessionEnd::notProven);
        return;
    }
    NoiseHandshake::ServerHello reply;
    try {
        const Bytes hello = handshake_.readHello(received.message);
        if (std::optional<std::string> name = deviceNameFromHello(hello)) {
            deviceName_ = std::move(*name);
        }
        // The handshake is over; what follows has time-outs of its own.
        handshakeTimer_.cancel();
        phase_ = Phase::connectingVNC;
        // Taken out of the member, so the gate is asked at most once, and end() can clear the
        // member while the gate is running without destroying it.
        const Gate mayAnswer = std::exchange(callbacks_.mayAnswer, nullptr);
        if (mayAnswer && !mayAnswer(*this)) {
            end(SessionEnd::endedHere);  // before message 2: the client reads it as busy
            return;
        }
        const std::string serverHello = DisplayLayout{displays_->displays()}.toJson();
        reply = handshake_.writeServerHello(asBytes(serverHello));
    } catch (const NoiseFailure&) {
        end(SessionEnd::notProven);  // a bad, forged or foreign first message
        return;
    }
    // Filled keys also tell setVNCPort that the hello has been answered and that it may connect by
    // itself.
    keys_ = std::move(reply.session);
    // Completions the pipe keeps hold the session weakly: the session holds the pipe.
    pipe_->send(std::move(reply.message),
                [weak = weak_from_this()](std::optional<TransportError> error) {
                    auto self = weak.lock();
                    if (self && error) {
                        self->end(SessionEnd::notProven);
                    }
                });
    // From here to the VNC server's accept, waiting for its port included.
    connectTimer_.expires_after(timing_.vncConnectTimeout);
    connectTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        // A connect under way completes with operation_aborted.
        if (auto self = weak.lock(); self && !error && self->phase_ == Phase::connectingVNC) {
            self->end(SessionEnd::notProven);
        }
    });
    if (vncPort_) {
        connectVNC();
    }
}

// The port may come before or after the hello. Early, it is only stored and onHello connects;
// late, the keys are there and the connection starts here.
void AgentSession::setVNCPort(std::uint16_t port) {
    vncPort_ = port;
    if (keys_ && !ended_) {
        connectVNC();  // message 2 went out first
    }
}

void AgentSession::connectVNC() {
    const tcp::endpoint server(asio::ip::address_v4::loopback(), *vncPort_);
    vnc_.async_connect(server, [weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto self = weak.lock()) {
            self->onVNCConnected(error);
        }
    });
}

void AgentSession::onVNCConnected(const boost::system::error_code& error) {
    connectTimer_.cancel();
    // Closing the socket in end() completes a pending connect with an error, which must not be
    // handled as a new failure.
    if (ended_) {
        return;
    }
    if (error || applyTcpOptions(vnc_)) {
        end(SessionEnd::notProven);
        return;
    }
    // The VNC server speaks first, so its greeting goes out at once; the
    // client's answer to it is what proves the session, and it has a whole
    // handshake time-out for that however long the server took to accept.
    phase_ = Phase::awaitingProof;
    armHandshakeTimer();
    bridge_ = std::make_shared<SealedBridge>(std::move(vnc_), pipe_, std::move(*keys_));
    // A moved-from optional still holds a value, so without the reset a later setVNCPort would see
    // keys and connect again.
    keys_.reset();
    bridge_->start(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->onProven();
            }
        },
        [weak = weak_from_this()](const BridgeEnd& end) {
            if (auto self = weak.lock()) {
                // Until the client has proven itself, every bridge end counts as notProven: the
                // server closing its socket gives vncServerLeft only in the proven phase.
                self->end(self->phase_ == Phase::proven ? reasonFor(end) : SessionEnd::notProven);
            }
        });
}

void AgentSession::onProven() {
    // Set before the callback runs, so that a bridge ending from then on is reported with its own
    // reason.
    phase_ = Phase::proven;
    handshakeTimer_.cancel();
    // Told once; it may end the session.
    if (const Callback onEstablished = std::exchange(callbacks_.onEstablished, nullptr)) {
        onEstablished(*this);
    }
}

void AgentSession::end(SessionEnd reason) {
    if (ended_) {
        return;
    }
    // `onEnd` may drop the session's last owner.
    const std::shared_ptr<AgentSession> keepAlive = shared_from_this();
    // Set before anything is closed, so a completion that calls end() again returns at once and
    // the first reason stands.
    ended_ = true;
    endReason_ = reason;
    handshakeTimer_.cancel();
    connectTimer_.cancel();
    if (bridge_) {
        bridge_->stop();
    }
    boost::system::error_code ignored;
    // Matters while the session still holds the socket; after the move into the bridge, stopping
    // the bridge is what ends that connection.
    vnc_.close(ignored);
    pipe_->close();
    // Clearing the unused callbacks releases whatever they captured. onEnd goes last, when the
    // reason is set and everything is closed.
    callbacks_.mayAnswer = nullptr;
    callbacks_.onEstablished = nullptr;
    if (Callback onEnd = std::exchange(callbacks_.onEnd, nullptr)) {
        onEnd(*this);
    }
}

}  // namespace kelomar
