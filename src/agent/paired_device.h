// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string>

#include "noise/x25519.h"

namespace kelomar {

// A device the agent knows: the static public key its sessions prove, the
// name its latest hello gave, when its first session was proven here and
// when its latest one was. Times are kept to the second, as the list file
// stores them. Two devices may share a name; never a key.
struct PairedDevice {
    X25519PublicKey key{};
    std::string name;
    std::chrono::sys_seconds pairedAt{};
    std::chrono::sys_seconds lastSeen{};

    friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

// The id users see for the device with `key`: the first 12 lowercase hex
// digits of SHA-256(key). Short enough to type, and among a person's devices
// never shared in practice (48 bits); not a secret. Pure; any thread.
std::string deviceIdOf(const X25519PublicKey& key);

// The device as one line for the user: its id, its name, and when it was
// paired and last seen, in local time. Localized; any thread.
std::string deviceLine(const PairedDevice& device);

// Whether `name` is one a hello can give (see deviceNameFromHello): not
// empty, nothing in it that acts instead of showing, at most 64 characters
// and 2 KiB. Pure; any thread.
bool isDeviceName(const std::string& name);

}  // namespace kelomar
