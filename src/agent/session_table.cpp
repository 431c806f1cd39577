// SPDX-License-Identifier: Apache-2.0
#include "agent/session_table.h"

#include <utility>

#include "agent/agent_settings.h"
#include "common/uuid.h"
#include "noise/noise_handshake.h"
#include "session/agent_session.h"

namespace kelomar {

std::shared_ptr<const SessionTable::Keys> SessionTable::keysOf(const AgentIdentity& identity) {
    return std::make_shared<const Keys>(
        Keys{identity.staticKey.clone(), SecretBytes::copyOf(identity.psk)});
}

std::shared_ptr<SessionTable> SessionTable::create(MainQueue& mainQueue, asio::any_io_executor work,
                                                   Preferences& preferences,
                                                   std::shared_ptr<DisplaySource> displays,
                                                   const SessionTiming& timing,
                                                   std::size_t maxSessions, Listing listing) {
    return std::make_shared<SessionTable>(PassKey(), mainQueue, std::move(work), preferences,
                                          std::move(displays), timing, maxSessions,
                                          std::move(listing));
}

SessionTable::SessionTable(PassKey, MainQueue& mainQueue, asio::any_io_executor work,
                           Preferences& preferences, std::shared_ptr<DisplaySource> displays,
                           const SessionTiming& timing, std::size_t maxSessions, Listing listing)
    : MainHops(mainQueue),
      work_(std::move(work)),
      displays_(std::move(displays)),
      timing_(timing),
      preferences_(preferences),
      listing_(std::move(listing)),
      admission_({.maxProven = maxSessions}) {}

void SessionTable::add(std::shared_ptr<MessagePipe> pipe, Route route, const std::string& source,
                       const Keys& keys, std::optional<std::uint16_t> vncPort) {
    const std::string id = newUuid();
    const SessionAdmission::Decision admitted = admission_.admit(id, source);
    end(admitted.displaced);
    if (!admitted.admitted) {
        pipe->close();
        return;
    }
    auto session = std::make_shared<AgentSession>(
        id, route, std::move(pipe),
        NoiseHandshake(keys.staticKey.clone(), SecretBytes::copyOf(keys.psk)), vncPort, displays_,
        work_, timing_);
    live_.emplace(id, session);
    if (!vncPort) {
        findVNCPort(session);
    }
    // The table outlives every session's callbacks: they run on the work
    // queue, whose thread stops before the table goes.
    session->start({
        .mayAnswer = [this](const AgentSession& s) { return answer(s); },
        .onEstablished = [this](const AgentSession& s) { establish(s); },
        .onEnd = [this](const AgentSession& s) { forget(s); },
    });
}

bool SessionTable::answer(const AgentSession& session) {
    // Before the slots: a client refused here displaces nobody.
    const std::optional<X25519PublicKey>& key = session.clientKey();
    const DeviceAdmission device =
        key ? devices_.decide(*key, std::chrono::steady_clock::now()) : DeviceAdmission::refuse;
    if (device == DeviceAdmission::refuse) {
        onMain(always, [](SessionTable& self) { self.listing_.refused(); })();
        return false;
    }
    const SessionAdmission::Decision answered = admission_.answer(session.id());
    end(answered.displaced);
    if (answered.admitted && device == DeviceAdmission::admitAndRecord) {
        recordUnder_.emplace(session.id(), devices_.revision());
    }
    return answered.admitted;
}

void SessionTable::establish(const AgentSession& session) {
    if (!admission_.prove(session.id())) {
        end(session.id());  // not answered here: never listed
        return;
    }
    // The view that let it in, and the number of the report that tells it.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> record;
    if (const auto found = recordUnder_.find(session.id());
        found != recordUnder_.end() && session.clientKey()) {
        // A second new device right behind this one is judged as the list
        // will be once this one is stored, whatever views come before that.
        // Should the main context have forgotten the device meanwhile, its
        // endDevice follows and takes this back.
        record.emplace(found->second, devices_.proven(*session.clientKey()));
    }
    recordUnder_.erase(session.id());
    onMain(always,
           [](SessionTable& self, const ActiveSession& entry,
              const std::optional<X25519PublicKey>& key,
              std::optional<std::pair<std::uint64_t, std::uint64_t>> told) {
               if (self.preferences_.value(Preferences::kHasPairedDevice) != true) {
                   self.preferences_.set(Preferences::kHasPairedDevice, true);
               }
               if (key && told) {
                   self.listing_.paired(*key, entry.device, told->first, told->second);
               }
               self.listing_.listed(entry);
           })(ActiveSession{session.id(), session.deviceName(), session.route()},
              session.clientKey(), record);
}

void SessionTable::forget(const AgentSession& session) {
    live_.erase(session.id());
    admission_.remove(session.id());
    recordUnder_.erase(session.id());
    onMain(always, [](SessionTable& self, const std::string& id, SessionEnd reason) {
        self.listing_.unlisted(id, reason);
    })(session.id(), session.endReason());
}

void SessionTable::findVNCPort(const std::shared_ptr<AgentSession>& session) {
    onMain(always, [weak = std::weak_ptr(session)](SessionTable& self) {
        asio::post(self.work_, [weak, port = vncPortSetting(self.preferences_)] {
            if (auto live = weak.lock(); live && port) {
                live->setVNCPort(*port);
            } else if (live) {
                live->end();  // the preferences name no usable port; their row says why
            }
        });
    })();
}

void SessionTable::end(const std::string& id) {
    if (const auto found = live_.find(id); found != live_.end()) {
        found->second->end();
    }
}

void SessionTable::end(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        end(id);
    }
}

void SessionTable::endDevice(const X25519PublicKey& key) {
    devices_.forget(key);
    // Each session's end takes it out of the table: the ids first.
    std::vector<std::string> ids;
    for (const auto& [id, session] : live_) {
        if (session->clientKey() == key) {
            ids.push_back(id);
        }
    }
    end(ids);
}

void SessionTable::setDeviceAdmission(DeviceAdmissionView view) {
    devices_.take(std::move(view));
}

void SessionTable::endAll() {
    // Each session's end takes it out of the table.
    for (const auto& [id, session] : std::exchange(live_, {})) {
        session->end();
    }
}

}  // namespace kelomar
