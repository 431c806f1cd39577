// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/device_admission.h"
#include "agent/device_protocol.h"
#include "agent/paired_devices.h"
#include "agent/pairing_window.h"
#include "agent/timing.h"
#include "noise/x25519.h"
#include "pipes/asio.h"
#include "platform/preferences.h"

namespace kelomar {

class SessionTable;

// Who may connect: the list of paired devices (PairedDevices, in its file in
// `folder`, beside the identity's file store), the pairing window, the
// "only paired devices" setting, and when an unpaired device was last
// refused. Every change of the list, the window or the setting posts a new
// DeviceAdmissionView to the session table, which decides on it at each
// message 1; the devices it admitted to be recorded come back here once
// their sessions are proven, and are listed unless a change made since
// (the device forgotten, the list emptied) overtook their admission.
// Forgetting a device ends its live sessions.
//
// Threading: main context only; the table is reached only by posting to the
// work queue. Lifetime: the preferences and the table must outlive it, the
// work queue until its thread has stopped.
class DeviceRegistry {
  public:
    // Reads the list and the setting, and posts the first view: make it
    // before any session is added. `changed` is told, on the main context,
    // after every change of what the getters return.
    DeviceRegistry(asio::any_io_executor work, SessionTable& table, Preferences& preferences,
                   const std::filesystem::path& folder, Timing::Duration pairingLongest,
                   std::function<void()> changed);

    // Empty while the list file is not used.
    const std::vector<PairedDevice>& devices() const { return list_.devices(); }
    // Why the list file is not used, or why the latest change to it could
    // not be stored; absent when neither.
    const std::optional<PairedDevicesProblem>& problem() const { return problem_; }
    // When a device was last refused as not paired.
    const std::optional<std::chrono::system_clock::time_point>& lastRefused() const {
        return lastRefused_;
    }
    bool onlyPaired() const { return onlyPaired_; }

    // The list read again from its file; the owner sees it, so devices from
    // before the list are no longer learned.
    control_protocol::DeviceListing listing();
    // Forgets a device (see PairedDevices::forget) and ends its sessions.
    std::variant<PairedDevice, ForgetError> forget(std::string_view idOrName);
    // Opens and closes the pairing window for one holder (see PairingWindow);
    // opening it also ends learning.
    PairingWindow::Id openPairing();
    void closePairing(PairingWindow::Id id);
    // Stores the setting. One that could not be stored takes effect only
    // when it lets fewer devices in.
    void setOnlyPaired(bool only);
    // Forgets every device, for a new identity (see PairedDevices::clear);
    // the problem when the list could not be emptied. `changed` is not told:
    // the caller restarts what serves the new identity, which tells it.
    std::optional<PairedDevicesProblem> clear();

    // From the session table's listing (see SessionTable::Listing). Every
    // report handled, listed or not, posts a new view that counts it.
    void paired(const X25519PublicKey& key, const std::string& name, std::uint64_t revision,
                std::uint64_t report);
    void refused();

  private:
    // Takes what the latest step could not store and posts a new view.
    void settle(std::optional<PairedDevicesProblem> unstored);
    void publish();

    const asio::any_io_executor work_;
    SessionTable& table_;
    Preferences& preferences_;
    const std::function<void()> changed_;
    PairedDevices list_;
    PairingWindow window_;
    bool onlyPaired_;
    std::optional<PairedDevicesProblem> problem_;
    std::optional<std::chrono::system_clock::time_point> lastRefused_;
    // The revision of the view posted last.
    std::uint64_t revision_ = 0;
    // The number of the session table's report handled last.
    std::uint64_t reportsHandled_ = 0;
    // What overtakes a session admitted under an older view: the first view
    // without the device it forgot, by key, and the first after the list was
    // emptied.
    std::map<X25519PublicKey, std::uint64_t> forgottenAt_;
    std::uint64_t clearedAt_ = 0;
};

}  // namespace kelomar
