// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/agent_state.h"
#include "agent/paired_device.h"
#include "agent/paired_devices.h"
#include "agent/paired_devices_file.h"
#include "agent/pairing_window.h"
#include "pairing/pairing_info.h"

namespace kelomar {

// What the views show of the agent and what they may ask of it. The views
// read this and call it; they never reach the network or the system.
//
// Threading: main thread only. `changed` is emitted after any of the
// getters' values changed; views read them again.
class AgentModel : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    // The name users know this computer by, for the menu's header.
    virtual std::string computerName() const = 0;
    virtual IdentityState identityState() const = 0;
    virtual std::optional<bool> screenSharingReachable() const = 0;
    virtual RelayState relayState() const = 0;
    virtual LANState lanState() const = 0;
    // Why there is no LAN listener, with LANState::unavailable (localized).
    virtual std::string lanProblem() const = 0;
    virtual std::vector<ActiveSession> sessions() const = 0;
    virtual std::string relayURL() const = 0;
    virtual bool remoteAccessEnabled() const = 0;
    // Whether a device not paired yet may connect only while the pairing
    // code is shown (on), or with the link alone (off).
    virtual bool onlyPairedDevices() const = 0;

    // The devices paired with this computer, and why the list is not used
    // (its file is broken, say; the list is then empty).
    virtual std::vector<PairedDevice> pairedDevices() const = 0;
    virtual std::optional<PairedDevicesProblem> pairedDevicesProblem() const = 0;
    // When a device not paired was last refused; absent while none was.
    virtual std::optional<std::chrono::system_clock::time_point> lastRefusedDevice() const = 0;
    // The owner has seen the list: an installation from before it stops
    // learning its devices by themselves.
    virtual void devicesSeen() = 0;

    // A fresh snapshot of what a new client needs to pair; absent while the
    // host identity is not stored.
    virtual std::optional<PairingInfo> pairingInfo() const = 0;

    virtual void setRelayURL(std::string url) = 0;
    virtual void setRemoteAccessEnabled(bool enabled) = 0;
    virtual void setOnlyPairedDevices(bool only) = 0;
    // False when the new identity could not be stored: nothing was revoked.
    virtual bool unpairAll() = 0;
    // Forgets the device with `id` (see deviceIdOf): it must pair again to
    // connect. The device forgotten, or why none was.
    virtual std::variant<PairedDevice, ForgetError> forgetDevice(const std::string& id) = 0;

    // Opens the pairing window, so that a new device may pair while the code
    // is shown, until closePairing(id) or the agent's own limit
    // (PairingWindow::kLongest). Use PairingHold rather than these.
    virtual PairingWindow::Id openPairing() = 0;
    virtual void closePairing(PairingWindow::Id id) = 0;

  signals:
    void changed();
};

}  // namespace kelomar
