// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/paired_device.h"

namespace kelomar {

// Which unknown devices the list itself lets in, whatever the pairing window.
enum class DeviceListMode {
    // Only the devices listed.
    paired,
    // A new identity no device has paired with yet: the first device to
    // prove a session is listed, and the list turns `paired`.
    firstDevice,
    // An installation from before the list: every device that proves a
    // session is listed, until the owner first shows the pairing code or
    // the list, which turns it `paired`.
    learning,
};

// What the list file holds.
struct DeviceList {
    DeviceListMode mode = DeviceListMode::paired;
    std::vector<PairedDevice> devices;

    friend bool operator==(const DeviceList&, const DeviceList&) = default;
};

// Why the list file is not used: it, or a folder on its way, may have been
// written by another user, it cannot be read, is too large, or does not
// hold a list as below.
struct PairedDevicesProblem {
    std::filesystem::path path;  // the file, or the folder at fault
    std::string reason;          // localized, to follow the path

    // "No se usa la lista de dispositivos emparejados: <path> <reason>."
    std::string description() const;

    friend bool operator==(const PairedDevicesProblem&, const PairedDevicesProblem&) = default;
};

// The file's text, one JSON object:
//   {"version": 1,
//    "mode": "paired" | "firstDevice" | "learning",
//    "devices": [{"key": "<the static public key, 64 lowercase hex digits>",
//                 "name": "<as a hello gives it, see isDeviceName>",
//                 "pairedAt": "2025-01-31T08:00:00Z",
//                 "lastSeen": "2025-02-01T19:30:00Z"}, ...]}
// Times are UTC to the second, written exactly so. Every member is
// required; members of other names are ignored (and not kept by the next
// write). A member twice in one object, or two devices with one key, make
// the text no list. Pure; any thread.
std::string deviceListText(const DeviceList& list);
// The list in `text`, or why it is none (localized, naming the member and
// the device by its place from 1).
std::variant<DeviceList, std::string> readDeviceList(std::string_view text);

// One device as the list file holds it (see above), and the device such an
// object holds, or why it holds none (localized). Pure; any thread.
nlohmann::ordered_json deviceJson(const PairedDevice& device);
std::variant<PairedDevice, std::string> readDeviceJson(const nlohmann::json& entry);

// No list file is there (and the folder would be trusted with one).
struct NoDeviceList {
    friend bool operator==(const NoDeviceList&, const NoDeviceList&) = default;
};

// The list of paired devices on disk: `folder`/paired-devices.json, beside
// the identity's file store and held to its rules (see FileCredentialStore):
// 0600 in a 0700 folder of the user's, never reached through a link, nothing
// trusted that another user could have written, replaced atomically, at most
// FileCredentialStore::kMaxItemSize bytes. A file that is there but is not
// used (see PairedDevicesProblem) is the user's to mend: never overwritten.
//
// Threading: blocking file I/O on the caller's thread (the agent's main
// context); one process writes the file at a time.
class PairedDevicesFile {
  public:
    static constexpr std::string_view kFileName = "paired-devices.json";

    // Nothing is touched on disk until the first replace, which creates
    // `folder` (0700) and its missing parents.
    explicit PairedDevicesFile(std::filesystem::path folder);

    std::filesystem::path path() const { return folder_ / kFileName; }

    std::variant<DeviceList, NoDeviceList, PairedDevicesProblem> read() const;
    // Replaces the file with `list`; the problem when it was not stored:
    // the file there is not used (it is left as it is), `list` is too large,
    // or the write failed.
    std::optional<PairedDevicesProblem> replace(const DeviceList& list);

  private:
    std::filesystem::path folder_;
};

}  // namespace kelomar
