// SPDX-License-Identifier: Apache-2.0
#include "agent/paired_devices.h"

#include <algorithm>
#include <utility>

#include "common/localization.h"

namespace kelomar {

std::string ForgetError::description() const {
    switch (kind) {
        case Kind::none:
            return localized("Ningún dispositivo emparejado tiene el id o el nombre «") + asked +
                   "».";
        case Kind::ambiguous: {
            std::string ids;
            for (const PairedDevice& device : matches) {
                ids += (ids.empty() ? "" : ", ") + deviceIdOf(device.key);
            }
            return localized("Varios dispositivos se llaman «") + asked +
                   localized("»: indica cuál por su id (") + ids + ").";
        }
        case Kind::unsaved:
            return localized("No se olvidó el dispositivo: ") + problem;
    }
    return problem;
}

PairedDevices::PairedDevices(PairedDevicesFile file, bool hadPairedDevice)
    : file_(std::move(file)), hadPairedDevice_(hadPairedDevice) {
    reload();
}

void PairedDevices::reload() {
    std::variant<DeviceList, NoDeviceList, PairedDevicesProblem> read = file_.read();
    problem_.reset();
    if (DeviceList* list = std::get_if<DeviceList>(&read)) {
        list_ = std::move(*list);
    } else if (std::holds_alternative<NoDeviceList>(read)) {
        list_ = {hadPairedDevice_ ? DeviceListMode::learning : DeviceListMode::firstDevice, {}};
    } else {
        list_ = {};
        problem_ = std::move(std::get<PairedDevicesProblem>(read));
    }
}

bool PairedDevices::knows(const X25519PublicKey& key) const {
    return std::ranges::find(list_.devices, key, &PairedDevice::key) != list_.devices.end();
}

DeviceListState PairedDevices::state() const {
    if (problem_) {
        return DeviceListState::broken;
    }
    switch (list_.mode) {
        case DeviceListMode::paired:
            return DeviceListState::paired;
        case DeviceListMode::firstDevice:
            return DeviceListState::firstDevice;
        case DeviceListMode::learning:
            return DeviceListState::learning;
    }
    return DeviceListState::broken;
}

// `change` edits a copy of the list and says whether there is anything to
// store.
template <typename Change>
std::optional<PairedDevicesProblem> PairedDevices::update(Change change) {
    reload();
    if (problem_) {
        return problem_;
    }
    DeviceList changed = list_;
    if (!change(changed)) {
        return std::nullopt;
    }
    if (std::optional<PairedDevicesProblem> problem = file_.replace(changed)) {
        return problem;
    }
    list_ = std::move(changed);
    return std::nullopt;
}

std::optional<PairedDevicesProblem> PairedDevices::recordSession(const X25519PublicKey& key,
                                                                 const std::string& name,
                                                                 std::chrono::sys_seconds now) {
    return update([&](DeviceList& list) {
        const auto known = std::ranges::find(list.devices, key, &PairedDevice::key);
        if (known != list.devices.end()) {
            known->name = name;
            known->lastSeen = now;
            return true;
        }
        list.devices.push_back({key, name, now, now});
        if (list.mode == DeviceListMode::firstDevice) {
            list.mode = DeviceListMode::paired;
        }
        return true;
    });
}

std::optional<PairedDevicesProblem> PairedDevices::endLearning() {
    return update([](DeviceList& list) {
        if (list.mode != DeviceListMode::learning) {
            return false;
        }
        list.mode = DeviceListMode::paired;
        return true;
    });
}

std::variant<PairedDevice, ForgetError> PairedDevices::forget(std::string_view idOrName) {
    ForgetError error{ForgetError::Kind::none, std::string(idOrName), {}, {}};
    std::optional<PairedDevice> forgotten;
    std::optional<PairedDevicesProblem> problem = update([&](DeviceList& list) {
        auto found = std::ranges::find_if(
            list.devices, [&](const PairedDevice& d) { return deviceIdOf(d.key) == idOrName; });
        if (found == list.devices.end()) {
            for (const PairedDevice& device : list.devices) {
                if (device.name == idOrName) {
                    error.matches.push_back(device);
                }
            }
            if (error.matches.size() != 1) {
                return false;
            }
            found = std::ranges::find(list.devices, error.matches.front().key, &PairedDevice::key);
        }
        forgotten = *found;
        list.devices.erase(found);
        // Forgotten for good: an installation still learning its devices
        // would take it back at its next session.
        if (list.mode == DeviceListMode::learning) {
            list.mode = DeviceListMode::paired;
        }
        return true;
    });
    if (problem) {
        return ForgetError{ForgetError::Kind::unsaved, error.asked, {}, problem->description()};
    }
    if (forgotten) {
        return *forgotten;
    }
    if (error.matches.size() > 1) {
        error.kind = ForgetError::Kind::ambiguous;
    }
    return error;
}

std::optional<PairedDevicesProblem> PairedDevices::clear() {
    return update([](DeviceList& list) {
        list = {DeviceListMode::firstDevice, {}};
        return true;
    });
}

}  // namespace kelomar
