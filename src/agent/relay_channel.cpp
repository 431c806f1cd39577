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
      url_(relayURLSetting(preferences)),
      enabled_(remoteAccessSetting(preferences)) {}

void RelayChannel::setState(RelayState state) {
    if (state_ != state) {
        state_ = std::move(state);
        changed_();
    }
}

auto RelayChannel::isCurrent(Generation generation) {
    return [generation](const RelayChannel& self) { return generation == self.generation_; };
}

auto RelayChannel::isCurrent(const std::shared_ptr<WebSocketPipe>& pipe, Generation generation) {
    return [pipe = std::weak_ptr(pipe), generation](const RelayChannel& self) {
        return generation == self.generation_ && self.control_ && self.control_ == pipe.lock();
    };
}

std::shared_ptr<WebSocketPipe> RelayChannel::makePipe(const std::string& url) {
    // The trust store costs megabytes; a "ws" relay never needs it.
    const bool secure = ParsedURI(url).isSecure();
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
    if (control_) {
        asio::post(work_, [pipe = std::move(control_)] { pipe->close(); });
        control_.reset();
    }
}

void RelayChannel::stop() {
    ++generation_;
    closeControl();
}

void RelayChannel::restart() {
    stop();
    backoff_ = timing_.relayBackoffStart;
    if (!identity_.identity()) {
        return;  // started once the identity is there
    }
    if (const std::optional<PreferencesProblem> problem = preferences_.problem()) {
        setState(RelayState::offline(preferencesProblemText(*problem)));
        return;
    }
    if (enabled_) {
        dial(generation_);
    } else {
        setState(RelayState::disabled());
    }
}

void RelayChannel::setURL(std::string url) {
    url_ = std::move(url);
    storeSetting(Preferences::kRelayURL, url_);
    changed_();
    restart();
}

void RelayChannel::setEnabled(bool enabled) {
    enabled_ = enabled;
    storeSetting(Preferences::kRemoteAccessEnabled, enabled);
    changed_();
    restart();
}

// A broken preferences file is the user's work: it is kept aside, never
// written over, and the new file carries remote access as the agent has it
// (off, unless just switched on), since the broken one may have switched it off.
void RelayChannel::storeSetting(std::string_view key, const nlohmann::json& value) {
    if (preferences_.set(key, value)) {
        return;
    }
    std::optional<std::filesystem::path> aside;
    if (preferences_.problem()) {
        aside = preferences_.replaceBroken(
            {{Preferences::kRelayURL, url_}, {Preferences::kRemoteAccessEnabled, enabled_}});
    }
    std::cerr << preferences_.file().string() << ": ";
    if (aside) {
        std::cerr << localized("no se podía leer; se guardó como ") << aside->string() << '\n';
    } else {
        std::cerr << localized("no se pudo guardar el ajuste; vale solo hasta que se cierre.")
                  << '\n';
    }
}

void RelayChannel::dial(Generation generation) {
    const auto url = makeRelayURL(url_, "/v1/host", {{"id", identity_.identity()->hostId()}});
    if (!url) {
        setState(RelayState::offline(localized("Dirección del servicio no válida")));
        return;
    }
    setState(RelayState::connecting());
    auto pipe = makePipe(*url);
    control_ = pipe;
    auto onEvent = onMain(
        isCurrent(pipe, generation), [generation](RelayChannel& self, const TransportEvent& event) {
            switch (event.kind) {
                case TransportEvent::Kind::waiting:
                    self.setState(RelayState::offline(localized("Sin conexión a internet")));
                    break;
                case TransportEvent::Kind::failed:
                    self.handleFailure(*event.error, generation);
                    break;
                case TransportEvent::Kind::ready:
                    self.setState(RelayState::online());
                    self.backoff_ = self.timing_.relayBackoffStart;
                    self.receiveControlMessage(self.control_, generation);
                    self.schedulePing(self.control_, generation);
                    break;
            }
        });
    asio::post(work_, [pipe, onEvent] { pipe->start(onEvent); });
}

void RelayChannel::receiveControlMessage(const std::shared_ptr<WebSocketPipe>& pipe,
                                         Generation generation) {
    auto onReceived =
        onMain(isCurrent(pipe, generation),
               [generation](RelayChannel& self, const MessagePipe::Received& received) {
                   if (received.error) {
                       self.handleFailure(*received.error, generation);
                       return;
                   }
                   if (auto session = requestedRelaySession(received.message)) {
                       self.acceptSession(*session);
                   }
                   self.receiveControlMessage(self.control_, generation);
               });
    asio::post(work_, [pipe, onReceived] { pipe->receive(onReceived); });
}

void RelayChannel::acceptSession(const std::string& session) {
    const auto url = makeRelayURL(url_, "/v1/accept",
                                  {{"id", identity_.identity()->hostId()}, {"session", session}});
    if (url) {
        openSession_(makePipe(*url));
    }
}

void RelayChannel::handleFailure(const RelayFailure& failure, Generation generation) {
    closeControl();
    setState(RelayState::offline(description(failure)));
    const auto delay = backoff_;
    backoff_ = std::min(2 * backoff_, timing_.relayBackoffCeiling);
    onMainAfter(delay, isCurrent(generation),
                [generation](RelayChannel& self) { self.dial(generation); });
}

void RelayChannel::schedulePing(const std::shared_ptr<WebSocketPipe>& pipe, Generation generation) {
    onMainAfter(timing_.relayPingInterval, isCurrent(pipe, generation),
                [generation](RelayChannel& self) { self.ping(self.control_, generation); });
}

void RelayChannel::ping(const std::shared_ptr<WebSocketPipe>& pipe, Generation generation) {
    auto onAnswer =
        onMain(isCurrent(pipe, generation), [generation](RelayChannel& self, bool answered) {
            if (answered) {
                self.schedulePing(self.control_, generation);
            } else {
                self.handleFailure(RelayUnresponsive{}, generation);
            }
        });
    asio::post(work_, [pipe, onAnswer, timeout = timing_.relayPingTimeout] {
        pipe->ping(timeout, onAnswer);
    });
}

}  // namespace kelomar
