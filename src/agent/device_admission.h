// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "noise/x25519.h"

namespace kelomar {

// What the list of paired devices lets in by itself (see DeviceListMode),
// or that it cannot be used.
enum class DeviceListState { paired, firstDevice, learning, broken };

// What is known of a client when its message 1 has opened.
struct DeviceAdmissionInput {
    // Its static key is in the list (never while the list is broken).
    bool known = false;
    DeviceListState list = DeviceListState::broken;
    // The owner shows the pairing code now (see PairingWindow).
    bool pairingOpen = false;
    // The "only paired devices" setting ("Solo dispositivos emparejados").
    bool onlyPaired = true;
};

enum class DeviceAdmission {
    // Answered; once its session is proven the device is listed, or its
    // name and last sighting updated.
    admitAndRecord,
    // Answered, but not listed: the list cannot be stored.
    admit,
    // Closed right after its message 1, before message 2 and before any
    // connection to the VNC server.
    refuse,
};

// Whether a client whose message 1 opened gets message 2. A known device is
// always let in; an unknown one while the pairing window is open, while the
// list takes new devices by itself (first device, learning), or when the
// setting lets anyone holding the pairing link in. A list that cannot be
// read knows nobody, so then only the pairing window lets anyone in, whatever
// the setting, and nothing is listed. Pure; any thread.
DeviceAdmission decideDeviceAdmission(const DeviceAdmissionInput& input);

// What the decision needs of the main context's state, as a value the work
// queue keeps (it decides there, at message 1): the main context posts a new
// one whenever the list, the pairing window or the setting changes. The
// default knows nobody and lets nobody in.
struct DeviceAdmissionView {
    std::vector<X25519PublicKey> known;
    DeviceListState list = DeviceListState::broken;
    // While the pairing window is open, when it closes (see PairingWindow).
    std::optional<std::chrono::steady_clock::time_point> pairingUntil;
    bool onlyPaired = true;
    // Counts the views the main context has made, so that what a session
    // admitted under this one reports later can be told from what a newer
    // change (a device forgotten) has overtaken.
    std::uint64_t revision = 0;
    // How many of the session table's reports of proven devices the main
    // context had handled when it made this view (see DeviceAdmissionCopy).
    std::uint64_t reportsHandled = 0;

    // The decision for the client with `key` at `now`.
    DeviceAdmission decide(const X25519PublicKey& key,
                           std::chrono::steady_clock::time_point now) const;
    // A device this view let in to be recorded has proven its session: it
    // counts as known here at once, and a list waiting for its first device
    // takes no other by itself, without waiting for the view that says what
    // was stored (see DeviceAdmissionCopy).
    void proven(const X25519PublicKey& key);
};

// The status line that sums up refused devices: "Se rechazó un dispositivo
// no emparejado" and the local time of the latest (with its date when it was
// not on the day of `now`). Localized; any thread.
std::string refusedDeviceText(std::chrono::system_clock::time_point latest,
                              std::chrono::system_clock::time_point now);

}  // namespace kelomar
