// SPDX-License-Identifier: Apache-2.0
#include "agent/agent.h"

#include <pthread.h>

#include <algorithm>
#include <future>
#include <iostream>

#include "agent/agent_settings.h"
#include "agent/lan_listener.h"
#include "agent/pairing_for_identity.h"
#include "agent/screen_sharing_probe.h"
#include "common/localization.h"
#include "common/uuid.h"
#include "noise/noise_handshake.h"
#include "pipes/framed_tcp_pipe.h"
#include "pipes/web_socket_pipe.h"
#include "session/agent_session.h"

namespace kelomar {
namespace {

// Who a LAN connection comes from, for the per-source bound on handshakes:
// its address, and for IPv6 its /64, which one host may fill with addresses.
std::string sourceOf(const tcp::socket& socket) {
    boost::system::error_code error;
    asio::ip::address address = socket.remote_endpoint(error).address();
    if (error) {
        return {};
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    } else if (address.is_v6()) {
        asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        address = asio::ip::address_v6(bytes);
    }
    return address.to_string();
}

}  // namespace

std::shared_ptr<Agent> Agent::create(Services services, Timing timing) {
    return std::make_shared<Agent>(PassKey(), std::move(services), timing);
}

Agent::Agent(PassKey, Services services, Timing timing)
    : workGuard_(work_.get_executor()),
      mainQueue_(services.mainQueue),
      identities_(services.identities),
      preferences_(services.preferences),
      advertiser_(std::move(services.advertiser)),
      displays_(std::move(services.displays)),
      timing_(timing),
      lanPortWanted_(services.lanPort),
      backoff_(timing.relayBackoffStart),
      keyringWatch_(std::move(services.keyringWatch)) {
    loadIdentity();
    relayURL_ = relayURLSetting(preferences_);
    remoteAccessEnabled_ = remoteAccessSetting(preferences_);

    workThread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "kelomar.agent");
        work_.run();
    });
}

Agent::~Agent() {
    keyringWatch_.reset();
    // Sessions and the relay connection end on their own queue first, so
    // that nothing of theirs is left waiting there when it stops.
    std::promise<void> ended;
    asio::post(work_, [&] {
        endLiveSessions();
        if (relayControl_) {
            relayControl_->close();
        }
        ended.set_value();
    });
    ended.get_future().wait();
    workGuard_.reset();
    work_.stop();
    workThread_.join();
    // What lives on the work queue goes before the queue does.
    live_.clear();
    relayControl_.reset();
    listener_.reset();
    advertiser_.reset();
}

void Agent::start() {
    probeScreenSharing();
    scheduleProbe();
    if (identity_) {
        startServing();
        return;
    }
    if (keyringWatch_) {
        keyringWatch_->start(onMain(always, [](Agent& self) { self.retryIdentity(); }));
    }
    scheduleIdentityRetry();
}

void Agent::startServing() {
    startListener();
    restartRelay();
}

// --- Host identity --------------------------------------------------------

// A throwaway identity would be paired with and lost at the next start: while
// the store cannot answer there is none, and nothing is served.
void Agent::loadIdentity() {
    IdentityResult result = identities_.loadOrCreate();
    if (FoundIdentity* found = std::get_if<FoundIdentity>(&result)) {
        identity_ = std::move(found->identity);
        identityStore_ = found->store;
        identityState_ = IdentityState::ready(std::move(found->notice));
    } else {
        identityState_ = IdentityState::waiting(std::get<IdentityUnavailable>(result).text);
    }
}

void Agent::scheduleIdentityRetry() {
    const std::uint64_t generation = ++identityRetryGeneration_;
    onMainAfter(
        timing_.identityRetryInterval,
        [generation](const Agent& self) { return generation == self.identityRetryGeneration_; },
        [](Agent& self) { self.retryIdentity(); });
}

void Agent::retryIdentity() {
    if (identity_) {
        return;
    }
    const IdentityState before = identityState_;
    loadIdentity();
    if (identity_) {
        ++identityRetryGeneration_;
        startServing();
        changed();
        return;
    }
    scheduleIdentityRetry();
    if (identityState_ != before) {
        changed();
    }
}

void Agent::addListener(std::function<void()> listener) {
    listeners_.push_back(std::move(listener));
}

void Agent::changed() {
    for (const auto& listener : listeners_) {
        listener();
    }
}

void Agent::setLANState(LANState state) {
    if (lanState_ != state) {
        lanState_ = state;
        changed();
    }
}

void Agent::setRelayURL(std::string url) {
    relayURL_ = std::move(url);
    storeRelaySetting(Preferences::kRelayURL, relayURL_);
    changed();
    restartRelay();
}

void Agent::setRemoteAccessEnabled(bool enabled) {
    remoteAccessEnabled_ = enabled;
    storeRelaySetting(Preferences::kRemoteAccessEnabled, enabled);
    changed();
    restartRelay();
}

// A broken preferences file is the user's work: it is kept aside, never
// written over, and the new file carries remote access as the agent has it
// (off, unless just switched on), since the broken one may have switched it off.
void Agent::storeRelaySetting(std::string_view key, const nlohmann::json& value) {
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

std::optional<PairingInfo> Agent::pairingInfo() const {
    if (!identity_) {
        return std::nullopt;
    }
    return pairingInfoFor(*identity_, relayURL_);
}

// --- LAN listener ---------------------------------------------------------

auto Agent::listenerIsCurrent(std::uint64_t generation) {
    return [generation](const Agent& self) { return generation == self.listenerGeneration_; };
}

// A listener that cannot be opened (no free port, no socket for this
// process) is said as it is and tried again, as a failed one is.
void Agent::startListener() {
    const std::uint64_t generation = ++listenerGeneration_;
    auto opened = LanListener::open(work_.get_executor(), lanPortWanted_);
    if (const LanListenerError* error = std::get_if<LanListenerError>(&opened)) {
        listener_.reset();
        lanPort_.reset();
        if (lanState_ != LANState::unavailable || lanProblem_ != error->description()) {
            lanProblem_ = error->description();
            lanState_ = LANState::unavailable;
            changed();
        }
        onMainAfter(timing_.listenerRestartDelay, listenerIsCurrent(generation),
                    [](Agent& self) { self.startListener(); });
        return;
    }
    listener_ = std::move(std::get<std::shared_ptr<LanListener>>(opened));
    lanPort_ = listener_->port();
    lanProblem_.clear();
    lanState_ = LANState::starting;

    auto onFailure = onMain(listenerIsCurrent(generation),
                            [generation](Agent& self) { self.onListenerFailed(generation); });
    // Accepted connections are admitted where they arrive, on the work queue,
    // which outlives the listener: `this` stays valid for its handlers.
    asio::post(work_, [this, listener = listener_, keys = sessionKeys(), onFailure,
                       keepAlive = timing_.session.clientKeepAlive] {
        listener->start(
            [this, keys, keepAlive](tcp::socket socket) {
                const std::string source = sourceOf(socket);
                admitSession(std::make_shared<FramedTCPPipe>(std::move(socket), keepAlive),
                             Route::lan, source, *keys, std::nullopt);
            },
            onFailure);
    });
    advertise(generation);
    schedulePermissionCheck(generation);
    changed();
}

void Agent::advertise(std::uint64_t generation) {
    advertiser_->advertise(listener_->port(), identity_->hostId(),
                           onMain(listenerIsCurrent(generation),
                                  [generation](Agent& self, ServiceAdvertiser::Event event) {
                                      switch (event) {
                                          case ServiceAdvertiser::Event::registered:
                                              self.setLANState(LANState::visible);
                                              break;
                                          case ServiceAdvertiser::Event::withdrawn:
                                              self.onAdvertisementWithdrawn(generation);
                                              break;
                                          case ServiceAdvertiser::Event::failed:
                                              self.onAdvertisementWithdrawn(generation);
                                              self.onAdvertisingFailed(generation);
                                              break;
                                      }
                                  }));
}

// Clients cannot find a withdrawn service: the row says so until it is back.
void Agent::onAdvertisementWithdrawn(std::uint64_t generation) {
    if (generation == listenerGeneration_ && lanState_ == LANState::visible) {
        setLANState(LANState::starting);
        schedulePermissionCheck(generation);
    }
}

// Clients that cannot resolve the service cannot find us: without a
// registration soon after the listener is up, tell the user.
void Agent::schedulePermissionCheck(std::uint64_t generation) {
    onMainAfter(timing_.permissionCheckDelay, listenerIsCurrent(generation), [](Agent& self) {
        if (self.lanState_ == LANState::starting) {
            self.setLANState(LANState::needsPermission);
        }
    });
}

// The listener still works when DNS-SD does not (avahi-daemon stopped or
// absent): it keeps its port, and only the advertisement is tried again.
void Agent::onAdvertisingFailed(std::uint64_t generation) {
    if (generation != listenerGeneration_) {
        return;
    }
    onMainAfter(timing_.listenerRestartDelay, listenerIsCurrent(generation),
                [generation](Agent& self) { self.advertise(generation); });
}

void Agent::onListenerFailed(std::uint64_t generation) {
    if (generation != listenerGeneration_) {
        return;
    }
    setLANState(LANState::starting);
    onMainAfter(timing_.listenerRestartDelay, listenerIsCurrent(generation),
                [](Agent& self) { self.startListener(); });
}

// --- Screen-sharing probe -------------------------------------------------

void Agent::probeScreenSharing() {
    auto report = onMain(always, [](Agent& self, bool reachable) {
        if (self.screenSharingReachable_ != reachable) {
            self.screenSharingReachable_ = reachable;
            self.changed();
        }
    });
    const std::optional<std::uint16_t> port = vncPortSetting(preferences_);
    if (!port) {
        report(false);  // no session can reach a server whose port is unknown
        return;
    }
    asio::post(work_, [this, port = *port, report] {
        // While sessions hold connections to the server they show whether it
        // answers, and a probe beside four of them would be a fifth: the
        // server is knocked on only while no session holds a slot.
        if (!admission_.holdsSlots()) {
            kelomar::probeScreenSharing(work_.get_executor(), port, timing_.probeTimeout, report);
        }
    });
}

void Agent::scheduleProbe() {
    onMainAfter(timing_.probeInterval, always, [](Agent& self) {
        self.probeScreenSharing();
        self.scheduleProbe();
    });
}

// --- Sessions -------------------------------------------------------------

std::shared_ptr<const Agent::SessionKeys> Agent::sessionKeys() const {
    return std::make_shared<const SessionKeys>(
        SessionKeys{identity_->staticKey.clone(), SecretBytes::copyOf(identity_->psk)});
}

void Agent::addSession(std::shared_ptr<MessagePipe> pipe, Route route, const std::string& source) {
    asio::post(work_, [this, pipe = std::move(pipe), route, source, keys = sessionKeys(),
                       port = vncPortSetting(preferences_)] {
        admitSession(pipe, route, source, *keys, port);
    });
}

void Agent::admitSession(std::shared_ptr<MessagePipe> pipe, Route route, const std::string& source,
                         const SessionKeys& keys, std::optional<std::uint16_t> vncPort) {
    const std::string id = newUuid();
    const SessionAdmission::Decision admitted = admission_.admit(id, source);
    endLiveSessions(admitted.displaced);
    if (!admitted.admitted) {
        pipe->close();
        return;
    }
    auto session = std::make_shared<AgentSession>(
        id, route, std::move(pipe),
        NoiseHandshake(keys.staticKey.clone(), SecretBytes::copyOf(keys.psk)), vncPort, displays_,
        work_.get_executor(), timing_.session);
    live_.emplace(id, session);
    if (!vncPort) {
        onMain(always, [work = work_.get_executor(),
                        weak = std::weak_ptr<AgentSession>(session)](Agent& self) {
            asio::post(work, [weak, port = vncPortSetting(self.preferences_)] {
                if (auto live = weak.lock(); live && port) {
                    live->setVNCPort(*port);
                } else if (live) {
                    live->end();  // the preferences name no usable port; their row says why
                }
            });
        })();
    }

    auto listed = onMain(always, [](Agent& self, const ActiveSession& entry) {
        if (self.preferences_.value(Preferences::kHasPairedDevice) != true) {
            self.preferences_.set(Preferences::kHasPairedDevice, true);
        }
        self.sessions_.push_back(entry);
        self.changed();
    });
    auto unlisted = onMain(always, [](Agent& self, const std::string& endedId, SessionEnd reason) {
        const auto entry =
            std::find_if(self.sessions_.begin(), self.sessions_.end(),
                         [&](const ActiveSession& active) { return active.id == endedId; });
        if (entry != self.sessions_.end()) {
            self.lastEnded_ = EndedSession{*entry, reason};
            self.sessions_.erase(entry);
            self.changed();
        }
    });
    session->start({
        .mayAnswer =
            [this](const AgentSession& s) {
                const SessionAdmission::Decision answered = admission_.answer(s.id());
                endLiveSessions(answered.displaced);
                return answered.admitted;
            },
        .onEstablished =
            [this, listed](const AgentSession& s) {
                if (!admission_.prove(s.id())) {
                    endLiveSession(s.id());  // not answered here: never listed
                    return;
                }
                listed(ActiveSession{s.id(), s.deviceName(), s.route()});
            },
        .onEnd =
            [this, unlisted](const AgentSession& s) {
                live_.erase(s.id());
                admission_.remove(s.id());
                unlisted(s.id(), s.endReason());
            },
    });
}

void Agent::endLiveSession(const std::string& id) {
    if (const auto found = live_.find(id); found != live_.end()) {
        found->second->end();
    }
}

void Agent::endLiveSessions(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        endLiveSession(id);
    }
}

void Agent::endLiveSessions() {
    // Each session's end takes it out of the table.
    for (const auto& [id, session] : std::exchange(live_, {})) {
        session->end();
    }
}

// --- Unpairing ------------------------------------------------------------

bool Agent::unpairAll() {
    asio::post(work_, [this] { endLiveSessions(); });
    // Switching before the new identity is stored would revoke the pairings
    // only until the next start, when the old identity loads again.
    AgentIdentity replacement = generateIdentity();
    if (!identity_ || !identities_.replace(identityStore_, replacement)) {
        return false;
    }
    identity_ = std::move(replacement);
    // The old listener stops before the sessions end again, so that none it
    // admitted with the old keys in between is left.
    asio::post(work_, [this, listener = listener_] {
        if (listener) {
            listener->cancel();
        }
        endLiveSessions();
    });
    lanState_ = LANState::starting;
    startListener();
    restartRelay();
    return true;
}

}  // namespace kelomar
