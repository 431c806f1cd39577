// SPDX-License-Identifier: Apache-2.0
#include "agent/device_admission.h"

#include <time.h>

#include <algorithm>
#include <ctime>

#include "common/localization.h"

namespace kelomar {

// Decides which clients get an answer at message 1 and words the status line for refused ones. A
// view gathers the facts about one key and one moment and hands them to a pure rule, and a device
// that proves its session is folded back into the view so that the next decision counts it.
DeviceAdmission decideDeviceAdmission(const DeviceAdmissionInput& input) {
    if (input.list == DeviceListState::broken) {
        return input.pairingOpen ? DeviceAdmission::admit : DeviceAdmission::refuse;
    }
    const bool welcome = input.known || input.pairingOpen || !input.onlyPaired ||
                         input.list == DeviceListState::firstDevice ||
                         input.list == DeviceListState::learning;
    return welcome ? DeviceAdmission::admitAndRecord : DeviceAdmission::refuse;
}

DeviceAdmission DeviceAdmissionView::decide(const X25519PublicKey& key,
                                            std::chrono::steady_clock::time_point now) const {
    // The window's closing moment is exclusive: at exactly pairingUntil it already counts as
    // closed.
    return decideDeviceAdmission({
        .known = list != DeviceListState::broken && std::ranges::find(known, key) != known.end(),
        .list = list,
        .pairingOpen = pairingUntil && now < *pairingUntil,
        .onlyPaired = onlyPaired,
    });
}

void DeviceAdmissionView::proven(const X25519PublicKey& key) {
    if (list == DeviceListState::broken) {
        return;
    }
    // The same device can prove several sessions, and its key must not pile up.
    if (std::ranges::find(known, key) == known.end()) {
        known.push_back(key);
    }
    // Learning is left as it is, so it goes on taking devices. After firstDevice, a second unknown
    // key is refused if onlyPaired is set and the window is closed.
    if (list == DeviceListState::firstDevice) {
        list = DeviceListState::paired;
    }
}

std::string refusedDeviceText(std::chrono::system_clock::time_point latest,
                              std::chrono::system_clock::time_point now) {
    const std::time_t at = std::chrono::system_clock::to_time_t(latest);
    const std::time_t today = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    std::tm nowLocal{};
    ::localtime_r(&at, &local);
    ::localtime_r(&today, &nowLocal);
    // The day of the year alone would match 1 January of two different years.
    const bool sameDay = local.tm_year == nowLocal.tm_year && local.tm_yday == nowLocal.tm_yday;
    char when[32] = {};
    std::strftime(when, sizeof when, sameDay ? "%H:%M" : "%Y-%m-%d %H:%M", &local);
    return localized("Se rechazó un dispositivo no emparejado") + " (" + when + ")";
}

}  // namespace kelomar
