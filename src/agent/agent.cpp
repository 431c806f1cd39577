// SPDX-License-Identifier: Apache-2.0
#include "agent/agent.h"

#include <pthread.h>

#include <algorithm>
#include <future>
#include <utility>

#include "agent/agent_settings.h"
#include "agent/device_registry.h"
#include "agent/pairing_for_identity.h"
#include "agent/screen_sharing_probe.h"
#include "agent/session_table.h"

namespace kelomar {

std::shared_ptr<Agent> Agent::create(Services services, Timing timing) {
    return std::make_shared<Agent>(PassKey(), std::move(services), timing);
}

Agent::Agent(PassKey, Services services, Timing timing)
    : MainHops(services.mainQueue),
      workGuard_(work_.get_executor()),
      preferences_(services.preferences),
      timing_(timing) {
    MainQueue& main = services.mainQueue;
    identity_ = IdentityWait::create(main, services.identities, std::move(services.keyringWatch),
                                     timing, [this] { changed(); });
    sessionTable_ = SessionTable::create(
        main, work_.get_executor(), preferences_, std::move(services.displays), timing.session,
        kMaxLiveSessions,
        {.listed = [this](const ActiveSession& entry) { listSession(entry); },
         .unlisted = [this](const std::string& id,
                            SessionEnd reason) { unlistSession(id, reason); },
         .refused = [this] { devices_->refused(); },
         .paired = [this](
                       const X25519PublicKey& key, const std::string& name, std::uint64_t revision,
                       std::uint64_t report) { devices_->paired(key, name, revision, report); }});
    // Before any session can come: the table lets nobody in until then.
    devices_ = std::make_unique<DeviceRegistry>(work_.get_executor(), *sessionTable_, preferences_,
                                                services.identities.fileFolder(),
                                                timing.pairingWindowLongest, [this] { changed(); });
    lan_ = LanPresence::create(main, work_.get_executor(), std::move(services.advertiser),
                               services.lanPort, *identity_, *sessionTable_, timing,
                               [this] { changed(); });
    relay_ = RelayChannel::create(
        main, work_.get_executor(), preferences_, *identity_, timing,
        // The relay stands between us and every remote client: one source.
        [this](std::shared_ptr<MessagePipe> pipe) {
            addSession(std::move(pipe), Route::relay, "relay");
        },
        [this] { changed(); });

    workThread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "kelomar.agent");
        work_.run();
    });
}

Agent::~Agent() {
    // Sessions and the relay connection end on their own queue first, so
    // that nothing of theirs is left waiting there when it stops.
    relay_->stop();
    std::promise<void> ended;
    asio::post(work_, [&] {
        sessionTable_->endAll();
        ended.set_value();
    });
    ended.get_future().wait();
    workGuard_.reset();
    work_.stop();
    workThread_.join();
    // The members go in the order that frees what lives on the work queue
    // before the queue itself (see the declarations).
}

void Agent::start() {
    probeScreenSharing();
    scheduleProbe();
    identity_->start([this] { startServing(); });
}

void Agent::startServing() {
    lan_->start();
    relay_->restart();
}

void Agent::addListener(std::function<void()> listener) {
    listeners_.push_back(std::move(listener));
}

void Agent::changed() {
    for (const auto& listener : listeners_) {
        listener();
    }
}

void Agent::setRelayURL(std::string url) {
    relay_->setURL(std::move(url));
}

void Agent::setRemoteAccessEnabled(bool enabled) {
    relay_->setEnabled(enabled);
}

std::optional<PairingInfo> Agent::pairingInfo() const {
    if (!identity()) {
        return std::nullopt;
    }
    return pairingInfoFor(*identity(), relay_->url());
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
    asio::post(work_, [table = sessionTable_.get(), work = work_.get_executor(), port = *port,
                       timeout = timing_.probeTimeout, report] {
        // While sessions hold connections to the server they show whether it
        // answers, and a probe beside four of them would be a fifth: the
        // server is knocked on only while no session holds a slot.
        if (!table->holdsSlots()) {
            kelomar::probeScreenSharing(work, port, timeout, report);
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

void Agent::addSession(std::shared_ptr<MessagePipe> pipe, Route route, const std::string& source) {
    asio::post(work_,
               [table = sessionTable_.get(), pipe = std::move(pipe), route, source,
                keys = SessionTable::keysOf(*identity()), port = vncPortSetting(preferences_)] {
                   table->add(pipe, route, source, *keys, port);
               });
}

void Agent::endSessions() {
    asio::post(work_, [table = sessionTable_.get()] { table->endAll(); });
}

void Agent::listSession(const ActiveSession& entry) {
    sessions_.push_back(entry);
    changed();
}

void Agent::unlistSession(const std::string& id, SessionEnd reason) {
    const auto entry = std::ranges::find(sessions_, id, &ActiveSession::id);
    if (entry != sessions_.end()) {
        lastEnded_ = EndedSession{*entry, reason};
        sessions_.erase(entry);
        changed();
    }
}

// --- Unpairing ------------------------------------------------------------

bool Agent::unpairAll() {
    endSessions();
    if (!identity_->replace(generateIdentity())) {
        return false;
    }
    // The old listener stops before the sessions end again, so that none it
    // admitted with the old keys in between is left; the new identity's
    // first device finds the list empty.
    lan_->stop();
    endSessions();
    devices_->clear();
    lan_->start();
    relay_->restart();
    return true;
}

// --- Paired devices -------------------------------------------------------

const std::vector<PairedDevice>& Agent::pairedDevices() const {
    return devices_->devices();
}

const std::optional<PairedDevicesProblem>& Agent::pairedDevicesProblem() const {
    return devices_->problem();
}

const std::optional<std::chrono::system_clock::time_point>& Agent::lastRefusedDevice() const {
    return devices_->lastRefused();
}

std::variant<PairedDevice, ForgetError> Agent::forgetDevice(std::string_view idOrName) {
    return devices_->forget(idOrName);
}

PairingWindow::Id Agent::openPairing() {
    return devices_->openPairing();
}

void Agent::closePairing(PairingWindow::Id id) {
    devices_->closePairing(id);
}

std::chrono::milliseconds Agent::pairingLongest() const {
    return timing_.pairingWindowLongest;
}

bool Agent::onlyPairedDevices() const {
    return devices_->onlyPaired();
}

void Agent::setOnlyPairedDevices(bool only) {
    devices_->setOnlyPaired(only);
}

control_protocol::DeviceListing Agent::devices() {
    return devices_->listing();
}

}  // namespace kelomar
