// SPDX-License-Identifier: Apache-2.0
// The list of paired devices, as a user or another program may have left
// its file, and what the agent would write back for it.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "agent/paired_devices_file.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelomar;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = readDeviceList(text);
    const auto* list = std::get_if<DeviceList>(&read);
    if (list == nullptr) {
        if (std::get<std::string>(read).empty()) {
            std::abort();  // a refusal always says why
        }
        return 0;
    }
    // Only names a hello could give, and never one key twice.
    for (auto device = list->devices.begin(); device != list->devices.end(); ++device) {
        if (!isDeviceName(device->name) ||
            std::find_if(device + 1, list->devices.end(), [&](const PairedDevice& other) {
                return other.key == device->key;
            }) != list->devices.end()) {
            std::abort();
        }
    }
    // What the agent writes for what was read reads back the same.
    const auto again = readDeviceList(deviceListText(*list));
    if (!std::holds_alternative<DeviceList>(again) || std::get<DeviceList>(again) != *list) {
        std::abort();
    }
    return 0;
}
