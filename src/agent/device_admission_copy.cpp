// SPDX-License-Identifier: Apache-2.0
#include "agent/device_admission_copy.h"

namespace kelomar {

// Keeps admission decisions current between views by numbering each proven device, applying it at
// once and replaying it over later views until one has counted its number.
void DeviceAdmissionCopy::take(DeviceAdmissionView view) {
    taken_ = std::move(view);
    // With reports 4 and 5 pending, a view with reportsHandled 4 drops the first and replays the
    // second.
    std::erase_if(unseen_,
                  [this](const auto& report) { return report.first <= taken_.reportsHandled; });
    rebuild();
}

std::uint64_t DeviceAdmissionCopy::proven(const X25519PublicKey& key) {
    unseen_.emplace_back(++reports_, key);
    current_.proven(key);
    return reports_;
}

void DeviceAdmissionCopy::forget(const X25519PublicKey& key) {
    std::erase_if(unseen_, [&key](const auto& report) { return report.second == key; });
    rebuild();
}

void DeviceAdmissionCopy::rebuild() {
    current_ = taken_;
    for (const auto& [number, key] : unseen_) {
        current_.proven(key);
    }
}

}  // namespace kelomar
