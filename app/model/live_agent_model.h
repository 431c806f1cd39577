// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "agent/agent.h"
#include "model/agent_model.h"

namespace kelomar {

// The model over the running agent: passes reads and actions through and
// turns the agent's change notifications into `changed`.
//
// Threading: main thread (the agent's main context must be the Qt event
// loop, see QtMainQueue). Lifetime: keeps the agent alive; the agent's
// listener holds this model weakly through a QPointer.
class LiveAgentModel : public AgentModel {
    Q_OBJECT

  public:
    explicit LiveAgentModel(std::shared_ptr<Agent> agent, QObject* parent = nullptr);

    // Read from the system on each call.
    std::string computerName() const override;
    IdentityState identityState() const override;
    std::optional<bool> screenSharingReachable() const override;
    RelayState relayState() const override;
    LANState lanState() const override;
    std::string lanProblem() const override;
    std::vector<ActiveSession> sessions() const override;
    std::string relayURL() const override;
    bool remoteAccessEnabled() const override;
    bool onlyPairedDevices() const override;
    std::vector<PairedDevice> pairedDevices() const override;
    std::optional<PairedDevicesProblem> pairedDevicesProblem() const override;
    std::optional<std::chrono::system_clock::time_point> lastRefusedDevice() const override;
    void devicesSeen() override;
    std::optional<PairingInfo> pairingInfo() const override;

    void setRelayURL(std::string url) override;
    void setRemoteAccessEnabled(bool enabled) override;
    void setOnlyPairedDevices(bool only) override;
    bool unpairAll() override;
    std::variant<PairedDevice, ForgetError> forgetDevice(const std::string& id) override;
    PairingWindow::Id openPairing() override;
    void closePairing(PairingWindow::Id id) override;

  private:
    std::shared_ptr<Agent> agent_;
};

}  // namespace kelomar
