// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDateTime>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "agent/agent_identity.h"
#include "agent/pairing_for_identity.h"
#include "model/agent_model.h"
#include "model/login_item.h"

namespace kelomar::test {

// "2025-03-02T18:05:00Z" as a time.
inline std::chrono::sys_seconds utc(const char* text) {
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    return std::chrono::sys_seconds(std::chrono::seconds(time.toSecsSinceEpoch()));
}

// A paired device whose key is 32 bytes of `seed`.
inline PairedDevice pairedDevice(std::uint8_t seed, std::string name,
                                 const char* pairedAt = "2025-01-12T09:30:00Z",
                                 const char* lastSeen = "2025-03-02T18:05:00Z") {
    X25519PublicKey key{};
    key.fill(seed);
    return {key, std::move(name), utc(pairedAt), utc(lastSeen)};
}

// A model whose state the test sets; it records what the views ask of it.
// unpairAll makes a new identity, as the agent does, so the link changes,
// and forgets every device; forgetDevice forgets by id only.
class FakeAgentModel : public AgentModel {
  public:
    std::string computerName() const override { return computer; }
    IdentityState identityState() const override { return identityNow; }
    std::optional<bool> screenSharingReachable() const override { return sharing; }
    RelayState relayState() const override { return relay; }
    LANState lanState() const override { return lan; }
    std::string lanProblem() const override { return lanWhy; }
    std::vector<ActiveSession> sessions() const override { return live; }
    std::string relayURL() const override { return url; }
    bool remoteAccessEnabled() const override { return remoteAccess; }
    bool onlyPairedDevices() const override { return onlyPairedDevicesNow; }
    std::vector<PairedDevice> pairedDevices() const override { return paired; }
    std::optional<PairedDevicesProblem> pairedDevicesProblem() const override {
        return pairedProblem;
    }
    std::optional<std::chrono::system_clock::time_point> lastRefusedDevice() const override {
        return lastRefused;
    }
    void devicesSeen() override { ++devicesSeenCount; }
    std::optional<PairingInfo> pairingInfo() const override {
        if (identityNow.kind == IdentityState::Kind::waiting) {
            return std::nullopt;
        }
        return pairingInfoFor(identity, url);
    }

    void setRelayURL(std::string value) override {
        url = std::move(value);
        relayURLsSet.push_back(url);
        emit changed();
    }
    void setRemoteAccessEnabled(bool enabled) override {
        remoteAccess = enabled;
        ++remoteAccessWrites;
        emit changed();
    }
    void setOnlyPairedDevices(bool only) override {
        onlyPairedDevicesNow = only;
        onlyPairedWrites.push_back(only);
        emit changed();
    }
    bool unpairAll() override {
        ++unpairs;
        if (!unpairStored) {
            return false;
        }
        identity = generateIdentity();
        paired.clear();
        emit changed();
        return true;
    }
    std::variant<PairedDevice, ForgetError> forgetDevice(const std::string& id) override {
        forgetAsked.push_back(id);
        if (forgetFailure) {
            return *forgetFailure;
        }
        const auto found = std::find_if(paired.begin(), paired.end(), [&id](const auto& device) {
            return deviceIdOf(device.key) == id;
        });
        if (found == paired.end()) {
            return ForgetError{ForgetError::Kind::none, id, {}, {}};
        }
        const PairedDevice forgotten = *found;
        paired.erase(found);
        emit changed();
        return forgotten;
    }
    PairingWindow::Id openPairing() override {
        openPairings.insert(++lastPairingId);
        ++pairingOpens;
        return lastPairingId;
    }
    void closePairing(PairingWindow::Id id) override {
        if (openPairings.erase(id) == 0) {
            ++strayCloses;
        }
    }

    // Sets state and tells the views, as the agent does.
    template <typename Change>
    void update(Change change) {
        change(*this);
        emit changed();
    }

    std::string computer = "Estudio";
    IdentityState identityNow = IdentityState::ready();
    std::optional<bool> sharing;
    RelayState relay = RelayState::connecting();
    LANState lan = LANState::starting;
    std::string lanWhy;
    std::vector<ActiveSession> live;
    std::string url = "wss://relay.kelomar.app";
    bool remoteAccess = true;
    bool onlyPairedDevicesNow = true;
    std::vector<PairedDevice> paired;
    std::optional<PairedDevicesProblem> pairedProblem;
    std::optional<std::chrono::system_clock::time_point> lastRefused;
    int devicesSeenCount = 0;
    AgentIdentity identity = generateIdentity();

    std::vector<std::string> relayURLsSet;
    int remoteAccessWrites = 0;
    int unpairs = 0;
    bool unpairStored = true;  // false: unpairAll fails as when the disk is full
    std::vector<bool> onlyPairedWrites;
    std::vector<std::string> forgetAsked;
    std::optional<ForgetError> forgetFailure;  // what every forgetDevice then answers
    // The pairing window's openings not closed yet, and every opening.
    std::set<PairingWindow::Id> openPairings;
    PairingWindow::Id lastPairingId = 0;
    int pairingOpens = 0;
    int strayCloses = 0;  // closes of an id not open (or closed twice)
};

// A login item in memory that can be told to refuse changes.
class FakeLoginItem : public LoginItem {
  public:
    bool isEnabled() const override { return enabled; }
    bool setEnabled(bool value) override {
        ++changes;
        if (refuse) {
            return false;
        }
        enabled = value;
        return true;
    }

    bool enabled = false;
    bool refuse = false;
    int changes = 0;
};

}  // namespace kelomar::test
