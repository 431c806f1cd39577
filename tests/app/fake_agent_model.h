// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "agent/agent_identity.h"
#include "agent/pairing_for_identity.h"
#include "model/agent_model.h"
#include "model/login_item.h"

namespace kelomar::test {

// A model whose state the test sets; it records what the views ask of it.
// unpairAll makes a new identity, as the agent does, so the link changes.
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
    bool unpairAll() override {
        ++unpairs;
        if (!unpairStored) {
            return false;
        }
        identity = generateIdentity();
        emit changed();
        return true;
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
    AgentIdentity identity = generateIdentity();

    std::vector<std::string> relayURLsSet;
    int remoteAccessWrites = 0;
    int unpairs = 0;
    bool unpairStored = true;  // false: unpairAll fails as when the disk is full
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
