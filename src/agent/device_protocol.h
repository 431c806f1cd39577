// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/paired_devices.h"

namespace kelomar {

// The control socket's device verbs (see control_protocol), each device as
// the list file holds it with its "id" (deviceIdOf) beside:
//   {"verb":"devices"}
//       -> {"devices":[<device>, ...]}, or {"problem":"<text>"} while the
//          list file is not used
//   {"verb":"forget-device","device":"<id or name>"}
//       -> {"forgotten":<device>}, {"unknown":"<id or name>"},
//          {"ambiguous":[<device>, ...]} (ask by id), or {"problem":"<text>"}
//          when the list could not be stored
//   {"verb":"pairing"}
//       -> {"open":true,"seconds":<at most how long>}, and the connection
//          stays open: the pairing window is open for it until the client
//          closes it, or the time passes and the agent writes
//          control_protocol::endedLine() and closes.
// Texts are localized for the user. Readers return absent for an answer of
// another shape. Pure functions; any thread.
namespace control_protocol {

inline constexpr std::string_view kDevicesVerb = "devices";
inline constexpr std::string_view kForgetDeviceVerb = "forget-device";
inline constexpr std::string_view kPairingVerb = "pairing";

using DeviceListing = std::variant<std::vector<PairedDevice>, PairedDevicesProblem>;
// What came back to the command line: the devices, or the problem's text.
using ListedDevices = std::variant<std::vector<PairedDevice>, std::string>;

nlohmann::json devicesAnswer(const DeviceListing& listing);
std::optional<ListedDevices> readDevicesAnswer(const nlohmann::json& answer);

nlohmann::json forgetDeviceRequest(std::string_view idOrName);
// The "device" of a forget-device request; absent when it is not a text.
std::optional<std::string> forgetDeviceTarget(const nlohmann::json& request);
nlohmann::json forgetDeviceAnswer(const std::variant<PairedDevice, ForgetError>& outcome);
// `asked` is what the request named, for the error's text.
std::optional<std::variant<PairedDevice, ForgetError>> readForgetDeviceAnswer(
    const nlohmann::json& answer, std::string_view asked);

nlohmann::json pairingAnswer(std::chrono::seconds longest);
// How long at most the window stays open.
std::optional<std::chrono::seconds> readPairingAnswer(const nlohmann::json& answer);

}  // namespace control_protocol
}  // namespace kelomar
