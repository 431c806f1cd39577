// SPDX-License-Identifier: Apache-2.0
#include "agent/paired_devices_file.h"

#include <sodium.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "agent/agent_identity.h"
#include "common/localization.h"
#include "platform/file_credential_store.h"

namespace kelomar {
namespace {

// Turns the list of paired devices into JSON text and back, and keeps that text in one file.
// Reading goes from the stored bytes through the parser, which also notes repeated members, to a
// check of each member that ends in a list or a localized reason. Writing relies on reading twice:
// the file already there must not be a problem, and the new text must read back as the same list
// before it is stored.
constexpr int kVersion = 1;
constexpr const char* kTimeFormat = "%Y-%m-%dT%H:%M:%SZ";

struct ModeName {
    DeviceListMode mode;
    std::string_view name;
};

// Both directions search this table: nameOf to write a mode, readObject to read one. nameOf uses
// what it finds without testing for the end, so a mode added to DeviceListMode needs its entry
// here.
constexpr std::array kModes = {
    ModeName{DeviceListMode::paired, "paired"},
    ModeName{DeviceListMode::firstDevice, "firstDevice"},
    ModeName{DeviceListMode::learning, "learning"},
};

std::string_view nameOf(DeviceListMode mode) {
    return std::ranges::find(kModes, mode, &ModeName::mode)->name;
}

// Empty when the time has no calendar form or its text does not fit. readTime refuses an empty
// text, so a list with such a time fails the read-back in PairedDevicesFile::replace.
std::string timeText(std::chrono::sys_seconds time) {
    const std::time_t seconds = time.time_since_epoch().count();
    std::tm utc{};
    char text[32] = {};
    if (::gmtime_r(&seconds, &utc) == nullptr ||
        std::strftime(text, sizeof text, kTimeFormat, &utc) == 0) {
        return {};
    }
    return text;
}

// Only the exact form the writer makes: a time that formats back to it.
std::optional<std::chrono::sys_seconds> readTime(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    std::tm utc{};
    const char* end = ::strptime(text.c_str(), kTimeFormat, &utc);
    // strptime stops after the final Z, so anything behind it is refused here. A zero byte inside
    // the text looks like its end at this point; the comparison of the whole string below catches
    // that.
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    // timegm takes the fields as UTC, whatever the local time zone. Formatting the result again
    // refuses looser spellings that strptime may accept: "2025-1-31T08:00:00Z" would come back as
    // "2025-01-31T08:00:00Z", which is not the same text.
    const std::chrono::sys_seconds time{std::chrono::seconds(::timegm(&utc))};
    return timeText(time) == text ? std::optional(time) : std::nullopt;
}

std::optional<X25519PublicKey> readKey(const nlohmann::json& value) {
    X25519PublicKey key{};
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // sodium_hex2bin takes capital digits too, so the digits are checked first: a key has just one
    // spelling in the file.
    const bool lowerHex = text.size() == 2 * key.size() && std::ranges::all_of(text, [](char c) {
                              return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                          });
    std::size_t length = 0;
    if (!lowerHex ||
        sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length,
                       nullptr) != 0 ||
        length != key.size()) {
        return std::nullopt;
    }
    return key;
}

// The parser's own words, without its "[json.exception.…] " prefix.
std::string parserReason(const nlohmann::json::exception& error) {
    std::string_view what = error.what();
    // A message without the prefix is returned whole. The 2 added below skips the bracket and the
    // space after it.
    const std::size_t prefixEnd = what.find("] ");
    if (prefixEnd != std::string_view::npos) {
        what.remove_prefix(prefixEnd + 2);
    }
    return std::string(what);
}

std::string inDevice(std::size_t place, std::string_view reason) {
    return localized("en su dispositivo ") + std::to_string(place) + ": " + std::string(reason);
}

}  // namespace

// Checks key, name, pairedAt and lastSeen in that order and stops at the first that fails, so the
// reason names one member even when several are wrong.
std::variant<PairedDevice, std::string> readDeviceJson(const nlohmann::json& entry) {
    if (!entry.is_object()) {
        return localized("debe ser un objeto");
    }
    const auto member = [&](const char* name) -> const nlohmann::json& {
        // A null value stands for an absent member. It is not a string, so absence and a wrong
        // type end in the same message. It is static because the lambda returns a reference to it.
        static const nlohmann::json missing;
        const auto found = entry.find(name);
        return found == entry.end() ? missing : *found;
    };
    PairedDevice device;
    if (const std::optional<X25519PublicKey> key = readKey(member("key"))) {
        device.key = *key;
    } else {
        return localized("«key» debe ser su clave, 64 cifras hexadecimales en minúscula");
    }
    const nlohmann::json& name = member("name");
    // The type is tested before get, which throws on a value that is no string; this code runs
    // outside the try block of readDeviceList.
    if (!name.is_string() || !isDeviceName(name.get<std::string>())) {
        return localized("«name» debe ser un texto de 1 a 64 caracteres que se puedan mostrar");
    }
    device.name = name.get<std::string>();
    for (auto [field, time] :
         {std::pair{"pairedAt", &device.pairedAt}, std::pair{"lastSeen", &device.lastSeen}}) {
        const std::optional<std::chrono::sys_seconds> read = readTime(member(field));
        if (!read) {
            return "«" + std::string(field) + "»" +
                   localized(" debe ser una fecha UTC como 2025-01-31T08:00:00Z");
        }
        *time = *read;
    }
    return device;
}

// The ordered type keeps the members as listed here, where plain nlohmann::json would sort them by
// name.
nlohmann::ordered_json deviceJson(const PairedDevice& device) {
    return {{"key", hexString(device.key)},
            {"name", device.name},
            {"pairedAt", timeText(device.pairedAt)},
            {"lastSeen", timeText(device.lastSeen)}};
}

namespace {

// The first member found twice in one object, told by the parser as it goes.
class RepeatedMembers {
  public:
    // Each object being parsed has its own set of names in open_, the innermost last. In {"a":
    // {"a": 1}, "a": 2} the inner "a" goes into a second set, which is dropped when that object
    // ends, and the last "a" is then found already present in the first set.
    bool operator()(int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            open_.emplace_back();
        } else if (event == Event::object_end && !open_.empty()) {
            open_.pop_back();
        } else if (event == Event::key && !open_.empty() &&
                   !open_.back().insert(parsed.get<std::string>()).second && !repeated_) {
            repeated_ = parsed.get<std::string>();
        }
        // True keeps the value in the result; false would make the parser discard it. The finished
        // object holds one value per name, so a repetition can only be noticed during the parse.
        return true;
    }

    const std::optional<std::string>& repeated() const { return repeated_; }

  private:
    std::vector<std::set<std::string>> open_;
    std::optional<std::string> repeated_;
};

std::variant<DeviceList, std::string> readObject(const nlohmann::json& object) {
    if (!object.is_object()) {
        return localized("no es un objeto JSON");
    }
    const auto version = object.find("version");
    // The type is tested before the value, so 1.0 and "1" are both refused.
    if (version == object.end() || !version->is_number_integer() ||
        version->get<std::int64_t>() != kVersion) {
        return localized("debe tener «version»: 1");
    }
    DeviceList list;
    const auto mode = object.find("mode");
    // The end of the table stands for a missing mode, one that is no string and an unknown name
    // alike, so one message serves all three.
    const auto named = mode == object.end() || !mode->is_string()
                           ? kModes.end()
                           : std::ranges::find(kModes, mode->get<std::string>(), &ModeName::name);
    if (named == kModes.end()) {
        return localized("debe tener «mode»: «paired», «firstDevice» o «learning»");
    }
    list.mode = named->mode;
    const auto devices = object.find("devices");
    if (devices == object.end() || !devices->is_array()) {
        return localized("debe tener «devices»: una lista de dispositivos");
    }
    for (const nlohmann::json& entry : *devices) {
        // Earlier entries were all appended, or the function would have returned, so the size
        // gives the place: with two devices read, the next is 3.
        const std::size_t place = list.devices.size() + 1;
        std::variant<PairedDevice, std::string> device = readDeviceJson(entry);
        if (const std::string* reason = std::get_if<std::string>(&device)) {
            return inDevice(place, *reason);
        }
        const PairedDevice& read = std::get<PairedDevice>(device);
        // With the key of the first device in the third entry, the reason names place 3 and then
        // device 1.
        const auto same = std::ranges::find(list.devices, read.key, &PairedDevice::key);
        if (same != list.devices.end()) {
            return inDevice(place, localized("tiene la clave del dispositivo ") +
                                       std::to_string(same - list.devices.begin() + 1));
        }
        list.devices.push_back(read);
    }
    return list;
}

}  // namespace

std::string PairedDevicesProblem::description() const {
    return localized("No se usa la lista de dispositivos emparejados: ") + path.string() + " " +
           reason + ".";
}

std::string deviceListText(const DeviceList& list) {
    nlohmann::ordered_json devices = nlohmann::ordered_json::array();
    for (const PairedDevice& device : list.devices) {
        devices.push_back(deviceJson(device));
    }
    const nlohmann::ordered_json object = {
        {"version", kVersion}, {"mode", nameOf(list.mode)}, {"devices", std::move(devices)}};
    // Bytes that are not valid UTF-8 become the replacement character instead of making dump
    // throw. The text then no longer reads back as the same list, which PairedDevicesFile::replace
    // notices.
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::variant<DeviceList, std::string> readDeviceList(std::string_view text) {
    RepeatedMembers repeated;
    nlohmann::json object;
    try {
        // The parser takes its callback by value. Without std::ref a copy would record the
        // repetition and `repeated` would stay empty.
        object = nlohmann::json::parse(text, std::ref(repeated));
    } catch (const nlohmann::json::exception& error) {
        return localized("no es JSON válido: ") + parserReason(error);
    }
    if (repeated.repeated()) {
        return localized("tiene «") + *repeated.repeated() + localized("» dos veces en un objeto");
    }
    return readObject(object);
}

PairedDevicesFile::PairedDevicesFile(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::variant<DeviceList, NoDeviceList, PairedDevicesProblem> PairedDevicesFile::read() const {
    // With an empty folder, path() would be a bare file name relative to the working directory, so
    // this is settled before the store is asked.
    if (folder_.empty()) {
        return PairedDevicesProblem{path(), localized("no tiene carpeta: el usuario no tiene "
                                                      "carpeta personal")};
    }
    FileCredentialStore store(folder_);
    StoredValue stored = store.read(kFileName);
    if (const SecretBytes* bytes = std::get_if<SecretBytes>(&stored)) {
        std::variant<DeviceList, std::string> list = readDeviceList(toString(*bytes));
        if (std::string* reason = std::get_if<std::string>(&list)) {
            return PairedDevicesProblem{path(), std::move(*reason)};
        }
        return std::move(std::get<DeviceList>(list));
    }
    switch (std::get<StoreReadError>(stored)) {
        case StoreReadError::notFound: {
            // The file store does not read what is larger than an item.
            struct stat status {};
            // Tells an absent file from one that is too large. NoDeviceList lets replace write, so
            // it is given only when lstat fails; lstat does not follow links, so a dangling link
            // still counts as a file that is there.
            if (::lstat(path().c_str(), &status) != 0) {
                return NoDeviceList{};
            }
            return PairedDevicesProblem{path(), localized("mide más de 64 KiB")};
        }
        case StoreReadError::unsafe:
            // This is a second look at the disk, so it may find nothing wrong any more. When it
            // does find something, its own path is reported, which need not be that of the file.
            if (std::optional<UnsafePath> why = store.whyUnsafe(kFileName)) {
                return PairedDevicesProblem{std::move(why->path), std::move(why->reason)};
            }
            break;  // mended since it was read: still not read
        case StoreReadError::unreadable:
        case StoreReadError::locked:
            break;
    }
    return PairedDevicesProblem{path(), localized("no se pudo leer")};
}

// Every check comes before the write, so a refused list leaves the disk as it was. NoDeviceList
// passes the first check just as a readable list does.
std::optional<PairedDevicesProblem> PairedDevicesFile::replace(const DeviceList& list) {
    std::variant<DeviceList, NoDeviceList, PairedDevicesProblem> there = read();
    if (PairedDevicesProblem* problem = std::get_if<PairedDevicesProblem>(&there)) {
        return std::move(*problem);
    }
    const std::string text = deviceListText(list);
    // read would report a larger file as a problem, and every later replace would then stop at its
    // first check.
    if (text.size() > FileCredentialStore::kMaxItemSize) {
        return PairedDevicesProblem{path(), localized("no se guardó: pasaría de 64 KiB")};
    }
    // Never a file this reader would refuse, so the agent cannot lock
    // itself out with what it writes.
    if (const auto back = readDeviceList(text);
        !std::holds_alternative<DeviceList>(back) || std::get<DeviceList>(back) != list) {
        // Two devices with one key end here, for instance, or a name that isDeviceName refuses.
        return PairedDevicesProblem{path(), localized("no se guardó: la lista no es válida")};
    }
    if (!FileCredentialStore(folder_).replace(kFileName, asBytes(text))) {
        return PairedDevicesProblem{path(), localized("no se pudo guardar")};
    }
    return std::nullopt;
}

}  // namespace kelomar
