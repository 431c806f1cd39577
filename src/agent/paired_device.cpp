// SPDX-License-Identifier: Apache-2.0
#include "agent/paired_device.h"

#include <sodium.h>
#include <time.h>

#include <array>
#include <ctime>

#include "agent/agent_identity.h"
#include "common/localization.h"
#include "common/sodium_init.h"
#include "session/hello.h"

namespace kelomar {

std::string deviceIdOf(const X25519PublicKey& key) {
    ensureSodium();
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), key.data(), key.size());
    return hexString(ByteView(digest).first(6));
}

namespace {

std::string localTime(std::chrono::sys_seconds time) {
    const std::time_t seconds = time.time_since_epoch().count();
    std::tm local{};
    char text[32] = {};
    if (::localtime_r(&seconds, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
        return "?";
    }
    return text;
}

}  // namespace

std::string deviceLine(const PairedDevice& device) {
    return deviceIdOf(device.key) + "  " + device.name + "  " + localized("emparejado el ") +
           localTime(device.pairedAt) + localized(", visto por última vez el ") +
           localTime(device.lastSeen);
}

bool isDeviceName(const std::string& name) {
    return !name.empty() &&
           firstCharacters(printableText(name), kMaxDeviceNameLength, kMaxDeviceNameBytes) == name;
}

}  // namespace kelomar
