#include "agent/agent.h"

#include <pthread.h>

#include <algorithm>
#include <future>

#include "agent/agent_settings.h"
#include "agent/lan_listener.h"
#include "agent/pairing_for_identity.h"
#include "agent/screen_sharing_probe.h"
#include "common/uuid.h"
#include "noise/noise_handshake.h"
#include "pipes/framed_tcp_pipe.h"
#include "pipes/web_socket_pipe.h"
#include "session/agent_session.h"

namespace kelomar {

std::shared_ptr<Agent> Agent::create(Services services, Timing timing) {
    return std::make_shared<Agent>(PassKey(), std::move(services), timing);
}

Agent::Agent(PassKey, Services services, Timing timing)
    : workGuard_(work_.get_executor()),
      mainQueue_(services.mainQueue),
      credentials_(services.credentials),
      preferences_(services.preferences),
      advertiser_(std::move(services.advertiser)),
      displays_(std::move(services.displays)),
      timing_(timing),
      identity_(loadOrCreateIdentity(credentials_)),
      backoff_(timing.relayBackoffStart) {
    relayURL_ = relayURLSetting(preferences_);
    remoteAccessEnabled_ = remoteAccessSetting(preferences_);

    workThread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "kelomar.agent");
        work_.run();
    });
}

Agent::~Agent() {
    // Sessions and the relay connection end on their own queue first, so
    // that nothing of theirs is left waiting there when it stops.
    std::promise<void> ended;
    asio::post(work_, [&] {
        for (const auto& [id, session] : live_) {
            session->end();
        }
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
    startListener();
    restartRelay();
    probeScreenSharing();
    scheduleProbe();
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
    preferences_.set(Preferences::kRelayURL, relayURL_);
    changed();
    restartRelay();
}

void Agent::setRemoteAccessEnabled(bool enabled) {
    remoteAccessEnabled_ = enabled;
    preferences_.set(Preferences::kRemoteAccessEnabled, enabled);
    changed();
    restartRelay();
}

PairingInfo Agent::pairingInfo() const {
    return pairingInfoFor(identity_, relayURL_);
}

// --- LAN listener ---------------------------------------------------------

auto Agent::listenerIsCurrent(std::uint64_t generation) {
    return [generation](const Agent& self) { return generation == self.listenerGeneration_; };
}

void Agent::startListener() {
    const std::uint64_t generation = ++listenerGeneration_;
    listener_ = LanListener::open(work_.get_executor());
    if (!listener_) {
        lanPort_.reset();
        setLANState(LANState::needsPermission);
        return;
    }
    lanPort_ = listener_->port();

    auto onAccept =
        onMain(listenerIsCurrent(generation), [](Agent& self, std::shared_ptr<FramedTCPPipe> pipe) {
            self.addSession(std::move(pipe), Route::lan);
        });
    auto onFailure = onMain(listenerIsCurrent(generation),
                            [generation](Agent& self) { self.onListenerFailed(generation); });
    asio::post(work_, [listener = listener_, onAccept, onFailure] {
        listener->start(
            [onAccept](tcp::socket socket) {
                onAccept(std::make_shared<FramedTCPPipe>(std::move(socket)));
            },
            onFailure);
    });
    advertise(generation);
    schedulePermissionCheck(generation);
    changed();
}

void Agent::advertise(std::uint64_t generation) {
    advertiser_->advertise(listener_->port(), identity_.hostId(),
                           onMain(listenerIsCurrent(generation),
                                  [generation](Agent& self, ServiceAdvertiser::Event event) {
                                      if (event == ServiceAdvertiser::Event::registered) {
                                          self.setLANState(LANState::visible);
                                      } else {
                                          self.onAdvertisingFailed(generation);
                                      }
                                  }));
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
    if (lanState_ == LANState::visible) {
        setLANState(LANState::starting);
        schedulePermissionCheck(generation);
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
    kelomar::probeScreenSharing(work_.get_executor(), vncPortSetting(preferences_),
                                timing_.probeTimeout,
                                onMain(always, [](Agent& self, bool reachable) {
                                    if (self.screenSharingReachable_ != reachable) {
                                        self.screenSharingReachable_ = reachable;
                                        self.changed();
                                    }
                                }));
}

void Agent::scheduleProbe() {
    onMainAfter(timing_.probeInterval, always, [](Agent& self) {
        self.probeScreenSharing();
        self.scheduleProbe();
    });
}

// --- Sessions -------------------------------------------------------------

void Agent::addSession(std::shared_ptr<MessagePipe> pipe, Route route) {
    if (live_.size() >= kMaxLiveSessions) {
        asio::post(work_, [pipe] { pipe->close(); });
        return;
    }
    auto session = std::make_shared<AgentSession>(
        newUuid(), route, pipe,
        NoiseHandshake(identity_.staticKey.clone(), SecretBytes::copyOf(identity_.psk)),
        vncPortSetting(preferences_), displays_, work_.get_executor(), timing_.session);
    live_.emplace(session->id(), session);

    auto established = onMain(always, [](Agent& self, const ActiveSession& entry) {
        if (self.preferences_.value(Preferences::kHasPairedDevice) != true) {
            self.preferences_.set(Preferences::kHasPairedDevice, true);
        }
        self.sessions_.push_back(entry);
        self.changed();
    });
    AgentSession::Callback onEstablished = [established](const AgentSession& s) {
        established(ActiveSession{s.id(), s.deviceName(), s.route()});
    };
    auto ended = onMain(always, [](Agent& self, const std::string& id) {
        self.live_.erase(id);
        const auto removed = std::erase_if(
            self.sessions_, [&](const ActiveSession& active) { return active.id == id; });
        if (removed > 0) {
            self.changed();
        }
    });
    AgentSession::Callback onEnd = [ended](const AgentSession& s) { ended(s.id()); };
    asio::post(work_, [session, onEstablished = std::move(onEstablished),
                       onEnd = std::move(onEnd)]() mutable {
        session->start(std::move(onEstablished), std::move(onEnd));
    });
}

// --- Unpairing ------------------------------------------------------------

void Agent::unpairAll() {
    for (const auto& [id, session] : live_) {
        asio::post(work_, [session = session] { session->end(); });
    }
    identity_ = generateIdentity();
    saveIdentity(credentials_, identity_);
    if (listener_) {
        asio::post(work_, [listener = listener_] { listener->cancel(); });
    }
    lanState_ = LANState::starting;
    startListener();
    restartRelay();
}

}  // namespace kelomar
