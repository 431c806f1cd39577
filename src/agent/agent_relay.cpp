// SPDX-License-Identifier: Apache-2.0
// The agent's relay channel: the control connection that tells the agent
// when a client waits at the relay, its reconnection with back-off and its
// liveness pings, and the data connections that answer each request.

#include <algorithm>

#include "agent/agent.h"
#include "agent/agent_settings.h"
#include "agent/relay_control_message.h"
#include "common/localization.h"
#include "common/parsed_uri.h"
#include "common/relay_url.h"
#include "pipes/tls_context.h"
#include "pipes/web_socket_pipe.h"

namespace kelomar {

// Keeps a control connection to the relay and answers session requests arriving on it with
// separate data connections. Once the control pipe is ready, a receive loop and a ping loop run on
// it, each arming its next step after a result. Failures of the connection, a receive or a ping
// meet in handleRelayFailure, which drops the pipe and dials again after a growing delay. State
// changes on the main context while calls on the control pipe are posted to the work queue, so
// callbacks check generation and pipe before acting.
void Agent::setRelayState(RelayState state) {
    if (relayState_ != state) {
        relayState_ = std::move(state);
        changed();
    }
}

auto Agent::relayIsCurrent(std::int64_t generation) {
    return [generation](const Agent& self) { return generation == self.relayGeneration_; };
}

auto Agent::relayIsCurrent(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation) {
    return [pipe = std::weak_ptr(pipe), generation](const Agent& self) {
        // The null test matters: lock() gives null for a destroyed pipe, which would equal an
        // emptied relayControl_ and let a late callback through.
        return generation == self.relayGeneration_ && self.relayControl_ &&
               self.relayControl_ == pipe.lock();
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
    // Needs identity_ to be set, since the token is read from it directly; restartRelay returns
    // before dialling when there is none.
    return std::make_shared<WebSocketPipe>(
        work_.get_executor(), url, identity_->relayToken(), *tls,
        WebSocketTiming{.connectTimeout = timing_.relayConnectTimeout,
                        .retryInterval = timing_.relayRetryInterval});
}

void Agent::restartRelay() {
    // Raised on every path, even those that do not connect, so that a pending redial lapses: one
    // waiting under generation 3 finds 4 and does nothing.
    ++relayGeneration_;
    if (relayControl_) {
        // The lambda takes over the reference, which keeps the pipe alive until close() has run on
        // the work queue.
        asio::post(work_, [pipe = std::move(relayControl_)] { pipe->close(); });
        relayControl_.reset();
    }
    backoff_ = timing_.relayBackoffStart;
    if (!identity_) {
        return;  // started once the identity is there
    }
    if (const std::optional<PreferencesProblem> problem = preferences_.problem()) {
        setRelayState(RelayState::offline(preferencesProblemText(*problem)));
        return;
    }
    if (remoteAccessEnabled_) {
        dovevevRelay(relayGeneration_);
    } else {
        setRelayState(RelayState::disabled());
    }
}

// Opens the control connection for `generation`. With an unusable address it goes offline without
// scheduling a retry, as the same address would fail again.
void Agent::dovevevRelay(std::int64_t generation) {
    const auto url = makeRelayURL(relayURL_, "/v1/host", {{"id", identity_->hostId()}});
    if (!url) {
        setRelayState(RelayState::offline(localized("Dirección del servicio no válida")));
        return;
    }
    setRelayState(RelayState::connecting());
    auto pipe = makeRelayPipe(*url);
    relayControl_ = pipe;
    auto onEvent = onMain(
        relayIsCurrent(pipe, generation), [generation](Agent& self, const TransportEvent& event) {
            switch (event.kind) {
                // Keeps the pipe and schedules no redial, so a later `ready` from the same pipe is
                // still accepted.
                case TransportEvent::Kind::waiting:
                    self.setRelayState(RelayState::offline(localized("Sin conexión a internet")));
                    break;
                case TransportEvent::Kind::failed:
                    self.handleRelayFailure(*event.error, generation);
                    break;
                case TransportEvent::Kind::ready:
                    self.setRelayState(RelayState::online());
                    // Reset only once connected; attempts that fail before this keep lengthening
                    // the delay.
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
    auto onReceived = onMain(relayIsCurrent(pipe, generation),
                             [generation](Agent& self, const MessagePipe::Received& received) {
                                 if (received.error) {
                                     self.handleRelayFailure(*received.error, generation);
                                     return;
                                 }
                                 // A message that is not a session request is skipped, and the
                                 // loop goes on to the next one.
                                 if (auto session = requestedRelaySession(received.message)) {
                                     self.acceptRelaySession(*session);
                                 }
                                 self.receiveControlMessage(self.relayControl_, generation);
                             });
    asio::post(work_, [pipe, onReceived] { pipe->receive(onReceived); });
}

// The data connection gets a pipe of its own, never stored in relayControl_, so the control
// connection carries on beside it.
void Agent::acceptRelaySession(const std::string& session) {
    const auto url =
        makeRelayURL(relayURL_, "/v1/accept", {{"id", identity_->hostId()}, {"session", session}});
    if (url) {
        // The relay stands between us and every remote client: one source.
        addSession(makeRelayPipe(*url), Route::relay, "relay");
    }
}

// The first failure reported empties relayControl_, so other callbacks still pending for that pipe
// fail their check and one lost connection leads to one redial.
void Agent::handleRelayFailure(const RelayFailure& failure, std::int64_t generation) {
    if (relayControl_) {
        asio::post(work_, [pipe = std::move(relayControl_)] { pipe->close(); });
        relayControl_.reset();
    }
    setRelayState(RelayState::offline(description(failure)));
    // Read before doubling, so the first wait is the starting value: with a start of 1 s and a
    // ceiling of 5 s, the waits are 1, 2, 4, 5, 5.
    const auto delay = backoff_;
    backoff_ = std::min(2 * backoff_, timing_.relayBackoffCeiling);
    // Checks the generation alone, because no control pipe exists during the wait.
    onMainAfter(delay, relayIsCurrent(generation),
                [generation](Agent& self) { self.dovevevRelay(generation); });
}

void Agent::scheduleRelayPing(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation) {
    onMainAfter(timing_.relayPingInterval, relayIsCurrent(pipe, generation),
                [generation](Agent& self) { self.pingRelay(self.relayControl_, generation); });
}

void Agent::pingRelay(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation) {
    auto onAnswer =
        onMain(relayIsCurrent(pipe, generation), [generation](Agent& self, bool answered) {
            // The next ping is scheduled only after an answer, so at most one is outstanding per
            // connection; silence counts as a failure and replaces the pipe.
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
