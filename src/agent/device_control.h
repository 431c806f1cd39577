// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/device_protocol.h"
#include "agent/pairing_window.h"

namespace kelomar {

// What the control socket's device verbs ask of the running agent (see
// deviceControlVerbs). An answer says only what took effect.
//
// Threading: called on the agent's main context. Lifetime: the verbs hold
// it weakly, and do nothing once it is gone.
class DeviceControl {
  public:
    virtual ~DeviceControl() = default;

    // The paired devices, read again from their file, or why it is not used.
    // The owner sees the list: devices from before it are no longer learned.
    virtual control_protocol::DeviceListing devices() = 0;
    // Forgets one device by id or name (see PairedDevices::forget).
    virtual std::variant<PairedDevice, ForgetError> forgetDevice(std::string_view idOrName) = 0;
    // Opens the pairing window for one more holder (see PairingWindow), for
    // at most PairingWindow::kLongest; the owner sees the code, so devices
    // from before the list are no longer learned.
    virtual PairingWindow::Id openPairing() = 0;
    // Ends the opening `id`.
    virtual void closePairing(PairingWindow::Id id) = 0;
    // How long one opening lasts at most.
    virtual std::chrono::milliseconds pairingLongest() const { return PairingWindow::kLongest; }
};

}  // namespace kelomar
