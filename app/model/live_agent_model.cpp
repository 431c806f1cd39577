// SPDX-License-Identifier: Apache-2.0
#include "model/live_agent_model.h"

#include <QPointer>

#include "platform/computer_name.h"

namespace kelomar {

// Nothing is cached here: each getter asks the agent again, so a view that reads after `changed`
// gets the agent's present values.
LiveAgentModel::LiveAgentModel(std::shared_ptr<Agent> agent, QObject* parent)
    : AgentModel(parent), agent_(std::move(agent)) {
    // The agent is shared and can outlive this model, and the listener is not removed on
    // destruction. The QPointer turns null when the model dies, so a later notification does
    // nothing, where a raw `this` would dangle.
    agent_->addListener([self = QPointer<LiveAgentModel>(this)] {
        if (self) {
            emit self->changed();
        }
    });
}

// The qualified name reaches the free function; unqualified, it would find this member and recurse
// without end.
std::string LiveAgentModel::computerName() const {
    return kelomar::computerName();
}
IdentityState LiveAgentModel::identityState() const {
    return agent_->identityState();
}
// An empty optional is passed on as it is, distinct from false.
std::optional<bool> LiveAgentModel::screenSharingReachable() const {
    return agent_->screenSharingReachable();
}
RelayState LiveAgentModel::relayState() const {
    return agent_->relayState();
}
LANState LiveAgentModel::lanState() const {
    return agent_->lanState();
}
std::string LiveAgentModel::lanProblem() const {
    return agent_->lanProblem();
}
std::vector<ActiveSession> LiveAgentModel::sessions() const {
    return agent_->sessions();
}
std::string LiveAgentModel::relayURL() const {
    return agent_->relayURL();
}
bool LiveAgentModel::remoteAccessEnabled() const {
    return agent_->remoteAccessEnabled();
}
bool LiveAgentModel::onlyPairedDevices() const {
    return agent_->onlyPairedDevices();
}
std::vector<PairedDevice> LiveAgentModel::pairedDevices() const {
    return agent_->pairedDevices();
}
std::optional<PairedDevicesProblem> LiveAgentModel::pairedDevicesProblem() const {
    return agent_->pairedDevicesProblem();
}
std::optional<PairingInfo> LiveAgentModel::pairingInfo() const {
    return agent_->pairingInfo();
}

// The setters do not emit `changed` themselves; it comes only through the agent's listener.
void LiveAgentModel::setRelayURL(std::string url) {
    agent_->setRelayURL(std::move(url));
}
void LiveAgentModel::setRemoteAccessEnabled(bool enabled) {
    agent_->setRemoteAccessEnabled(enabled);
}
void LiveAgentModel::setOnlyPairedDevices(bool only) {
    agent_->setOnlyPairedDevices(only);
}
bool LiveAgentModel::unpairAll() {
    return agent_->unpairAll();
}
std::optional<std::chrono::system_clock::time_point> LiveAgentModel::lastRefusedDevice() const {
    return agent_->lastRefusedDevice();
}
// Called for its effect alone: the result is dropped.
void LiveAgentModel::devicesSeen() {
    // Read again from its file, which ends the learning of an old installation.
    agent_->devices();
}
std::variant<PairedDevice, ForgetError> LiveAgentModel::forgetDevice(const std::string& id) {
    return agent_->forgetDevice(id);
}
// The id is not kept here, so the caller must hold it to close this opening, as PairingHold does.
PairingWindow::Id LiveAgentModel::openPairing() {
    return agent_->openPairing();
}
void LiveAgentModel::closePairing(PairingWindow::Id id) {
    agent_->closePairing(id);
}

}  // namespace kelomar
