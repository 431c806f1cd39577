// SPDX-License-Identifier: Apache-2.0
#include "agent/device_protocol.h"

#include <cstdint>
#include <utility>

namespace kelomar::control_protocol {
namespace {

// Turns the outcomes of the device verbs into JSON answers and reads those answers back into the
// same kinds of values. Each answer is told apart by which key it carries, so a writer and its
// reader must agree on the keys and on their shapes. Devices go through one shared pair of
// helpers, and a reader gives nothing at all rather than part of an answer it cannot read.
nlohmann::json listed(const PairedDevice& device) {
    nlohmann::json entry = deviceJson(device);
    entry["id"] = deviceIdOf(device.key);
    return entry;
}

nlohmann::json listed(const std::vector<PairedDevice>& devices) {
    // Started as an array so that no devices gives [] and not null, which readDevices would turn
    // away.
    nlohmann::json entries = nlohmann::json::array();
    for (const PairedDevice& device : devices) {
        entries.push_back(listed(device));
    }
    return entries;
}

// All or nothing: one unreadable entry discards the whole list, so a caller never takes a
// shortened list for the complete one. An empty array is a valid, empty list.
std::optional<std::vector<PairedDevice>> readDevices(const nlohmann::json& entries) {
    if (!entries.is_array()) {
        return std::nullopt;
    }
    std::vector<PairedDevice> devices;
    for (const nlohmann::json& entry : entries) {
        std::variant<PairedDevice, std::string> device = readDeviceJson(entry);
        if (!std::holds_alternative<PairedDevice>(device)) {
            return std::nullopt;
        }
        devices.push_back(std::move(std::get<PairedDevice>(device)));
    }
    return devices;
}

// The text under `key`, when `answer` has one.
std::optional<std::string> textIn(const nlohmann::json& answer, const char* key) {
    // On anything but a JSON object find gives end(), so an array or a bare text reads as absent
    // instead of throwing.
    const auto found = answer.find(key);
    if (found == answer.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

nlohmann::json devicesAnswer(const DeviceListing& listing) {
    if (const auto* problem = std::get_if<PairedDevicesProblem>(&listing)) {
        return {{"problem", problem->description()}};
    }
    return {{"devices", listed(std::get<std::vector<PairedDevice>>(listing))}};
}

std::optional<ListedDevices> readDevicesAnswer(const nlohmann::json& answer) {
    // A problem wins over devices if an answer holds both. One that is not a text is passed over,
    // and the devices are still tried.
    if (std::optional<std::string> problem = textIn(answer, "problem")) {
        return std::move(*problem);
    }
    const auto devices = answer.find("devices");
    if (devices == answer.end()) {
        return std::nullopt;
    }
    std::optional<std::vector<PairedDevice>> read = readDevices(*devices);
    if (!read) {
        return std::nullopt;
    }
    return std::move(*read);
}

nlohmann::json forgetDeviceRequest(std::string_view idOrName) {
    return {{"verb", kForgetDeviceVerb}, {"device", idOrName}};
}

std::optional<std::string> forgetDeviceTarget(const nlohmann::json& request) {
    return textIn(request, "device");
}

nlohmann::json forgetDeviceAnswer(const std::variant<PairedDevice, ForgetError>& outcome) {
    if (const auto* device = std::get_if<PairedDevice>(&outcome)) {
        return {{"forgotten", listed(*device)}};
    }
    const ForgetError& error = std::get<ForgetError>(outcome);
    switch (error.kind) {
        case ForgetError::Kind::none:
            return {{"unknown", error.asked}};
        case ForgetError::Kind::ambiguous:
            return {{"ambiguous", listed(error.matches)}};
        // Leaves the switch for the problem answer below it, which also serves as the return for
        // the end of the function.
        case ForgetError::Kind::unsaved:
            break;
    }
    return {{"problem", error.problem}};
}

std::optional<std::variant<PairedDevice, ForgetError>> readForgetDeviceAnswer(
    const nlohmann::json& answer, std::string_view asked) {
    // Starts as the "unknown" outcome, and the later branches change the kind and fill in what
    // theirs needs.
    ForgetError error{ForgetError::Kind::none, std::string(asked), {}, {}};
    // Once this key is there it settles the matter: a device that cannot be read gives absent, and
    // the other keys are not tried.
    if (const auto forgotten = answer.find("forgotten"); forgotten != answer.end()) {
        std::variant<PairedDevice, std::string> device = readDeviceJson(*forgotten);
        if (auto* read = std::get_if<PairedDevice>(&device)) {
            return std::move(*read);
        }
        return std::nullopt;
    }
    // Only the presence of a text counts. The error names what the caller asked, not what the
    // answer echoes.
    if (textIn(answer, "unknown")) {
        return error;
    }
    if (const auto ambiguous = answer.find("ambiguous"); ambiguous != answer.end()) {
        std::optional<std::vector<PairedDevice>> matches = readDevices(*ambiguous);
        if (!matches) {
            return std::nullopt;
        }
        error.kind = ForgetError::Kind::ambiguous;
        error.matches = std::move(*matches);
        return error;
    }
    if (std::optional<std::string> problem = textIn(answer, "problem")) {
        error.kind = ForgetError::Kind::unsaved;
        error.problem = std::move(*problem);
        return error;
    }
    return std::nullopt;
}

nlohmann::json pairingAnswer(std::chrono::seconds longest) {
    return {{"open", true}, {"seconds", longest.count()}};
}

std::optional<std::chrono::seconds> readPairingAnswer(const nlohmann::json& answer) {
    const auto open = answer.find("open");
    const auto seconds = answer.find("seconds");
    // Only the boolean true passes, not 1 or "true". An unsigned number beyond the signed 64-bit
    // range converts to a negative one, so it is turned away together with real negatives, while 0
    // is accepted.
    if (open == answer.end() || *open != true || seconds == answer.end() ||
        !seconds->is_number_integer() || seconds->get<std::int64_t>() < 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(seconds->get<std::int64_t>());
}

}  // namespace kelomar::control_protocol
