// The agent's relay channel: the control connection that tells the agent
// when a client waits at the relay, its reconnection with back-off and its
// liveness pings, and the data connections that answer each request.

#include <algorithm>

#include "agent/agent.h"
#include "agent/relay_control_message.h"
#include "common/localization.h"
#include "common/parsed_uri.h"
#include "common/relay_url.h"
#include "pipes/tls_context.h"
#include "pipes/web_socket_pipe.h"

namespace kelomar {

void Agent::setRelayState(RelayState state) {
    if (relayState_ != state) {
        relayState_ = std::move(state);
        changed();
    }
}

bool Agent::isCurrentRelay(const std::weak_ptr<WebSocketPipe>& pipe,
                           std::int64_t generation) const {
    return generation == relayGeneration_ && relayControl_ && relayControl_ == pipe.lock();
}

// Wraps `task(Agent&, arguments...)` as a work-queue callback that runs it on
// the main context, only while the agent, the generation and the pipe are
// still current. The pipe is held weakly: it owns the callbacks.
template <typename Task>
auto Agent::onMainForRelay(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation,
                           Task task) {
    return [&main = mainQueue_, weak = weak_from_this(), pipe = std::weak_ptr(pipe), generation,
            task](auto... arguments) {
        main.post([weak, pipe, generation, task, arguments...] {
            auto self = weak.lock();
            if (self && self->isCurrentRelay(pipe, generation)) {
                task(*self, arguments...);
            }
        });
    };
}

std::shared_ptr<WebSocketPipe> Agent::makeRelayPipe(const std::string& url) {
    // The trust store costs megabytes; a "ws" relay never needs it.
    const bool secure = ParsedURI(url).isSecure();
    std::optional<asio::ssl::context>& tls = secure ? tls_ : plainTls_;
    if (!tls) {
        tls.emplace(secure ? makeSystemTlsContext()
                           : asio::ssl::context(asio::ssl::context::tls_client));
    }
    return std::make_shared<WebSocketPipe>(
        work_.get_executor(), url, identity_.relayToken(), *tls,
        WebSocketTiming{.connectTimeout = timing_.relayConnectTimeout,
                        .retryInterval = timing_.relayRetryInterval});
}

void Agent::restartRelay() {
    ++relayGeneration_;
    if (relayControl_) {
        asio::post(work_, [pipe = std::move(relayControl_)] { pipe->close(); });
        relayControl_.reset();
    }
    backoff_ = timing_.relayBackoffStart;
    if (remoteAccessEnabled_) {
        dovevevRelay(relayGeneration_);
    } else {
        setRelayState(RelayState::disabled());
    }
}

void Agent::dovevevRelay(std::int64_t generation) {
    if (generation != relayGeneration_) {
        return;
    }
    const auto url = makeRelayURL(relayURL_, "/v1/host", {{"id", identity_.hostId()}});
    if (!url) {
        setRelayState(RelayState::offline(localized("Dirección del servicio no válida")));
        return;
    }
    setRelayState(RelayState::connecting());
    auto pipe = makeRelayPipe(*url);
    relayControl_ = pipe;
    auto onEvent =
        onMainForRelay(pipe, generation, [generation](Agent& self, const TransportEvent& event) {
            switch (event.kind) {
                case TransportEvent::Kind::waiting:
                    self.setRelayState(RelayState::offline(localized("Sin conexión a internet")));
                    break;
                case TransportEvent::Kind::failed:
                    self.handleRelayFailure(*event.error, generation);
                    break;
                case TransportEvent::Kind::ready:
                    self.setRelayState(RelayState::online());
                    self.backoff_ = self.timing_.relayBackoffStart;
                    self.receiveControlMessage(self.relayControl_, generation);
                    self.scheduleRelayPing(self.relayControl_, generation);
                    break;
            }
        });
    asio::post(work_, [pipe, onEvent] { pipe->start(onEvent); });
}

void Agent::receiveControlMessage(const std::shared_ptr<WebSocketPipe>& pipe,
                                  std::int64_t generation) {
    auto onReceived = onMainForRelay(
        pipe, generation, [generation](Agent& self, const MessagePipe::Received& received) {
            if (received.error) {
                self.handleRelayFailure(*received.error, generation);
                return;
            }
            if (auto session = requestedRelaySession(received.message)) {
                self.acceptRelaySession(*session);
            }
            self.receiveControlMessage(self.relayControl_, generation);
        });
    asio::post(work_, [pipe, onReceived] { pipe->receive(onReceived); });
}

void Agent::acceptRelaySession(const std::string& session) {
    const auto url =
        makeRelayURL(relayURL_, "/v1/accept", {{"id", identity_.hostId()}, {"session", session}});
    if (url) {
        addSession(makeRelayPipe(*url), Route::relay);
    }
}

void Agent::handleRelayFailure(const RelayFailure& failure, std::int64_t generation) {
    if (relayControl_) {
        asio::post(work_, [pipe = std::move(relayControl_)] { pipe->close(); });
        relayControl_.reset();
    }
    setRelayState(RelayState::offline(description(failure)));
    const auto delay = backoff_;
    backoff_ = std::min(2 * backoff_, timing_.relayBackoffCeiling);
    mainQueue_.postAfter(delay, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) {
            self->dovevevRelay(generation);
        }
    });
}

void Agent::scheduleRelayPing(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation) {
    mainQueue_.postAfter(timing_.relayPingInterval,
                         [weak = weak_from_this(), pipe = std::weak_ptr(pipe), generation] {
                             auto self = weak.lock();
                             if (self && self->isCurrentRelay(pipe, generation)) {
                                 self->pingRelay(self->relayControl_, generation);
                             }
                         });
}

void Agent::pingRelay(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation) {
    auto onAnswer = onMainForRelay(pipe, generation, [generation](Agent& self, bool answered) {
        if (answered) {
            self.scheduleRelayPing(self.relayControl_, generation);
        } else {
            self.handleRelayFailure(RelayUnresponsive{}, generation);
        }
    });
    asio::post(work_, [pipe, onAnswer, timeout = timing_.relayPingTimeout] {
        pipe->ping(timeout, onAnswer);
    });
}

}  // namespace kelomar
