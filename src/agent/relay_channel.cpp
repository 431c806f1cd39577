// SPDX-License-Identifier: Apache-2.0
#include "agent/relay_channel.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <utility>

#include "agent/agent_settings.h"
#include "agent/identity_wait.h"
#include "agent/relay_control_message.h"
#include "common/localization.h"
#include "common/parsed_uri.h"
#include "common/relay_url.h"
#include "pipes/tls_context.h"
#include "pipes/web_socket_pipe.h"

namespace kelomar {

// Keeps a control connection to the relay and makes a data connection for each session requested
// over it. restart dials; once the pipe is ready, two loops run on it, one receiving messages and
// one pinging, and a failure closes the pipe and dials again after a growing delay. Work on a pipe
// is posted to the work queue and its answers return through onMain, guarded by relayIsCurrent, so
// answers for a replaced connection are dropped.
std::shared_ptr<RelayChannel> RelayChannel::create(MainQueue& mainQueue, asio::any_io_executor work,
                                                   Preferences& preferences,
                                                   const IdentityWait& identity,
                                                   const Timing& timing, SessionRequest openSession,
                                                   std::function<void()> changed) {
    return std::make_shared<RelayChannel>(PassKey(), mainQueue, std::move(work), preferences,
                                          identity, timing, std::move(openSession),
                                          std::move(changed));
}

RelayChannel::RelayChannel(PassKey, MainQueue& mainQueue, asio::any_io_executor work,
                           Preferences& preferences, const IdentityWait& identity,
                           const Timing& timing, SessionRequest openSession,
                           std::function<void()> changed)
    : MainHops(mainQueue),
      work_(std::move(work)),
      preferences_(preferences),
      identity_(identity),
      timing_(timing),
      openSession_(std::move(openSession)),
      changed_(std::move(changed)),
      backoff_(timing.relayBackoffStart),
      relayURL_(relayURLSetting(preferences)),
      remoteAccessEnabled_(remoteAccessSetting(preferences)) {}

// An equal state is not announced again. The member is set before the call, so changed_ already
// sees the new state.
void RelayChannel::setRelayState(RelayState state) {
    if (relayState_ != state) {
        relayState_ = std::move(state);
        changed_();
    }
}

auto RelayChannel::relayIsCurrent(Generation generation) {
    return [generation](const RelayChannel& self) { return generation == self.relayGeneration_; };
}

auto RelayChannel::relayIsCurrent(const std::shared_ptr<WebSocketPipe>& pipe,
                                  Generation generation) {
    // The test for an empty relayControl_ matters: once the pipe is destroyed, lock gives null,
    // which would equal an empty relayControl_ and let a stale callback through.
    return [pipe = std::weak_ptr(pipe), generation](const RelayChannel& self) {
        return generation == self.relayGeneration_ && self.relayControl_ &&
               self.relayControl_ == pipe.lock();
    };
}

std::shared_ptr<WebSocketPipe> RelayChannel::makeRelayPipe(const std::string& url) {
    // The trust store costs megabytes; a "ws" relay never needs it.
    const bool secure = ParsedURI(url).isSecure();
    // Each context is made once and then shared by the later pipes of its kind.
    std::optional<asio::ssl::context>& tls = secure ? tls_ : plainTls_;
    if (!tls) {
        tls.emplace(secure ? makeSystemTlsContext()
                           : asio::ssl::context(asio::ssl::context::tls_client));
    }
    return std::make_shared<WebSocketPipe>(
        work_, url, identity_.identity()->relayToken(), *tls,
        WebSocketTiming{.connectTimeout = timing_.relayConnectTimeout,
                        .retryInterval = timing_.relayRetryInterval});
}

void RelayChannel::closeControl() {
    if (relayControl_) {
        // The reference moves into the posted task, so close runs on the work queue. relayControl_
        // is empty at once, which makes callbacks bound to this pipe stale before the close has
        // run.
        asio::post(work_, [pipe = std::move(relayControl_)] { pipe->close(); });
        relayControl_.reset();
    }
}

void RelayChannel::stop() {
    // Also cancels a redial that is waiting out its delay: it is bound to the generation alone, so
    // closing the pipe would not stop it.
    ++relayGeneration_;
    closeControl();
}

void RelayChannel::restart() {
    stop();
    backoff_ = timing_.relayBackoffStart;
    if (!identity_.identity()) {
        return;  // started once the identity is there
    }
    // Tested before the switch: while the preferences have a problem nothing is dialled, whatever
    // remoteAccessEnabled_ holds.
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

void RelayChannel::setURL(std::string url) {
    // Set before storing, because storeRelaySetting writes both members when it replaces a broken
    // file. restart comes last because it looks at the problem of the preferences.
    relayURL_ = std::move(url);
    storeRelaySetting(Preferences::kRelayURL, relayURL_);
    changed_();
    restart();
}

void RelayChannel::setEnabled(bool enabled) {
    remoteAccessEnabled_ = enabled;
    storeRelaySetting(Preferences::kRemoteAccessEnabled, enabled);
    changed_();
    restart();
}

// A broken preferences file is the user's work: it is kept aside, never
// written over, and the new file carries remote access as the agent has it
// (off, unless just switched on), since the broken one may have switched it off.
void RelayChannel::storeRelaySetting(std::string_view key, const nlohmann::json& value) {
    // On failure the new value still holds in its member. `aside` stays empty both when no
    // replacement was tried and when it gave nothing, and the second message covers both.
    if (preferences_.set(key, value)) {
        return;
    }
    std::optional<std::filesystem::path> aside;
    if (preferences_.problem()) {
        aside =
            preferences_.replaceBroken({{Preferences::kRelayURL, relayURL_},
                                        {Preferences::kRemoteAccessEnabled, remoteAccessEnabled_}});
    }
    std::cerr << preferences_.file().string() << ": ";
    if (aside) {
        std::cerr << localized("no se podía leer; se guardó como ") << aside->string() << '\n';
    } else {
        std::cerr << localized("no se pudo guardar el ajuste; vale solo hasta que se cierre.")
                  << '\n';
    }
}

void RelayChannel::dovevevRelay(Generation generation) {
    // An address that cannot be built schedules no redial, since the same setting would fail
    // again; the channel stays offline until the next restart.
    const auto url = makeRelayURL(relayURL_, "/v1/host", {{"id", identity_.identity()->hostId()}});
    if (!url) {
        setRelayState(RelayState::offline(localized("Dirección del servicio no válida")));
        return;
    }
    setRelayState(RelayState::connecting());
    auto pipe = makeRelayPipe(*url);
    // The callbacks compare their pipe with this member, so events of a pipe not stored here would
    // be dropped.
    relayControl_ = pipe;
    auto onEvent = onMain(
        relayIsCurrent(pipe, generation),
        [generation](RelayChannel& self, const TransportEvent& event) {
            switch (event.kind) {
                // Only the state changes: the pipe is kept, and its later ready or failed event
                // still counts.
                case TransportEvent::Kind::waiting:
                    self.setRelayState(RelayState::offline(localized("Sin conexión a internet")));
                    break;
                case TransportEvent::Kind::failed:
                    self.handleRelayFailure(*event.error, generation);
                    break;
                case TransportEvent::Kind::ready:
                    self.setRelayState(RelayState::online());
                    self.backoff_ = self.timing_.relayBackoffStart;
                    // Both loops start here. The pipe is taken from self, which relayIsCurrent has
                    // just shown to be the same one; capturing it would make the pipe own itself
                    // through its callback.
                    self.receiveControlMessage(self.relayControl_, generation);
                    self.scheduleRelayPing(self.relayControl_, generation);
                    break;
            }
        });
    asio::post(work_, [pipe, onEvent] { pipe->start(onEvent); });
}

void RelayChannel::receiveControlMessage(const std::shared_ptr<WebSocketPipe>& pipe,
                                         Generation generation) {
    auto onReceived =
        onMain(relayIsCurrent(pipe, generation),
               [generation](RelayChannel& self, const MessagePipe::Received& received) {
                   if (received.error) {
                       self.handleRelayFailure(*received.error, generation);
                       return;
                   }
                   // A message that asks for no session is passed over. Each receive brings one
                   // message, so the loop lives on only through the new call below.
                   if (auto session = requestedRelaySession(received.message)) {
                       self.acceptRelaySession(*session);
                   }
                   self.receiveControlMessage(self.relayControl_, generation);
               });
    asio::post(work_, [pipe, onReceived] { pipe->receive(onReceived); });
}

void RelayChannel::acceptRelaySession(const std::string& session) {
    const auto url = makeRelayURL(relayURL_, "/v1/accept",
                                  {{"id", identity_.identity()->hostId()}, {"session", session}});
    if (url) {
        // The data pipe is handed over and not kept here, so a later stop or restart does not
        // close it.
        openSession_(makeRelayPipe(*url));
    }
}

void RelayChannel::handleRelayFailure(const RelayFailure& failure, Generation generation) {
    // Closing first makes other callbacks of this pipe stale, so a failed receive and an
    // unanswered ping together cause one redial, not two.
    closeControl();
    setRelayState(RelayState::offline(description(failure)));
    // Taken before doubling, so the first redial waits the starting delay. With a start of 1 s and
    // a ceiling of 10 s, the waits would be 1, 2, 4, 8, 10 and 10 s.
    const auto delay = backoff_;
    backoff_ = std::min(2 * backoff_, timing_.relayBackoffCeiling);
    // Bound to the generation only: relayControl_ is empty by now, so the check that includes a
    // pipe would never pass.
    onMainAfter(delay, relayIsCurrent(generation),
                [generation](RelayChannel& self) { self.dovevevRelay(generation); });
}

// Called on ready and after each answered ping, so one ping at most is under way and the interval
// counts from the last answer.
void RelayChannel::scheduleRelayPing(const std::shared_ptr<WebSocketPipe>& pipe,
                                     Generation generation) {
    onMainAfter(
        timing_.relayPingInterval, relayIsCurrent(pipe, generation),
        [generation](RelayChannel& self) { self.pingRelay(self.relayControl_, generation); });
}

void RelayChannel::pingRelay(const std::shared_ptr<WebSocketPipe>& pipe, Generation generation) {
    auto onAnswer =
        onMain(relayIsCurrent(pipe, generation), [generation](RelayChannel& self, bool answered) {
            if (answered) {
                self.scheduleRelayPing(self.relayControl_, generation);
            } else {
                self.handleRelayFailure(RelayUnresponsive{}, generation);
            }
        });
    // The timeout is copied into the task because timing_ belongs to the main context and the task
    // runs on the work queue.
    asio::post(work_, [pipe, onAnswer, timeout = timing_.relayPingTimeout] {
        pipe->ping(timeout, onAnswer);
    });
}

}  // namespace kelomar
