// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/device_admission.h"
#include "agent/paired_devices_file.h"

namespace kelomar {

// Why a device was not forgotten.
struct ForgetError {
    enum class Kind {
        none,       // no device has that id or name
        ambiguous,  // several devices have that name: `matches`; ask by id
        unsaved,    // the list could not be stored: `problem` says why
    };

    Kind kind;
    std::string asked;
    std::vector<PairedDevice> matches;
    std::string problem;  // localized; only for `unsaved`

    // One localized line for the user.
    std::string description() const;
};

// The agent's list of paired devices: the list file as last read, and every
// change to it. A change reads the file again, makes the change and stores
// it, and only then shows here: one that could not be stored is not made.
// While the file is not used (see PairedDevicesFile) no device is known and
// nothing is stored, until it reads well again.
//
// A missing file is a list not stored yet: in `learning` mode when devices
// had paired before the list existed ("hasPairedDevice"), else in
// `firstDevice` mode.
//
// Threading: the agent's main context; changes block on the file.
class PairedDevices {
  public:
    // Reads the file.
    PairedDevices(PairedDevicesFile file, bool hadPairedDevice);

    // Reads the file again (after a hand edit, say).
    void reload();

    // Why the file is not used; absent when it is.
    const std::optional<PairedDevicesProblem>& problem() const { return problem_; }
    // The list as read; empty while the file is not used.
    const DeviceList& list() const { return list_; }
    const std::vector<PairedDevice>& devices() const { return list_.devices; }
    bool knows(const X25519PublicKey& key) const;
    // What the list lets in, for the admission decision: its mode, or broken
    // while the file is not used.
    DeviceListState state() const;

    // A session of the device with `key`, named `name` by its hello, was
    // proven at `now`: lists it (paired now) or updates its name and last
    // sighting. In `firstDevice` mode a new device turns the list `paired`.
    std::optional<PairedDevicesProblem> recordSession(const X25519PublicKey& key,
                                                      const std::string& name,
                                                      std::chrono::sys_seconds now);
    // The owner showed the pairing code or the list: devices from before
    // the list are no longer learned. Stores a missing list.
    std::optional<PairedDevicesProblem> endLearning();
    // Forgets the device whose id (see deviceIdOf) or name is `idOrName`;
    // an id wins over a name. Returns the device forgotten.
    std::variant<PairedDevice, ForgetError> forget(std::string_view idOrName);
    // Forgets every device, for a new identity: in `firstDevice` mode.
    std::optional<PairedDevicesProblem> clear();

  private:
    // Reads the file, applies `change` and stores the result.
    template <typename Change>
    std::optional<PairedDevicesProblem> update(Change change);

    PairedDevicesFile file_;
    const bool hadPairedDevice_;
    DeviceList list_;
    std::optional<PairedDevicesProblem> problem_;
};

}  // namespace kelomar
