// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelomar {

// Why the preferences file cannot be used although it is there: it cannot
// be read, is too large, is not JSON, is JSON but not an object, or a key
// the product uses holds a value it cannot (see Preferences).
struct PreferencesProblem {
    std::filesystem::path file;
    // The system's or the parser's words; with `key`, what that key must
    // hold (localized).
    std::string reason;
    std::optional<std::size_t> line;    // where the text stops being JSON, from 1
    std::optional<std::size_t> column;  // in bytes, from 1
    std::optional<std::string> key;     // the first key, by name, holding a wrong value

    friend bool operator==(const PreferencesProblem&, const PreferencesProblem&) = default;
};

// The user's preferences: one JSON object in a file, each value keeping its
// JSON type. Values are read from the file at every call, so edits made
// while the product runs are seen. Writes replace the file atomically.
//
// A key the product uses must hold its kind of value: "relayURL" a text,
// "vncPort" an integer from 1 to 65535, the others a Boolean. A hand-edited
// value of another kind ("false" as a text, 0, null) is a problem like a
// syntax error: read as something, it would do what the user did not ask
// for. Keys the product does not use are kept and ignored.
//
// A file that is there but cannot be used (see PreferencesProblem) is the
// user's work: nothing is read from it and no write replaces it.
// `replaceBroken` moves it aside first.
//
// Threading: used from the main context only.
class Preferences {
  public:
    // Keys the product uses.
    static constexpr std::string_view kRelayURL = "relayURL";
    static constexpr std::string_view kRemoteAccessEnabled = "remoteAccessEnabled";
    static constexpr std::string_view kVNCPort = "vncPort";
    static constexpr std::string_view kHasPairedDevice = "hasPairedDevice";
    static constexpr std::string_view kPrintPairing = "printPairing";
    static constexpr std::string_view kOnlyPairedDevices = "onlyPairedDevices";

    // Larger files are not read.
    static constexpr std::size_t kMaxFileSize = 1 << 20;

    // Nothing is read or created until used.
    explicit Preferences(std::filesystem::path file);

    // $XDG_CONFIG_HOME/kelomar-dovevev/preferences.json
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const { return file_; }

    // The stored value; absent when the key or the file is missing, or the
    // file cannot be used.
    std::optional<nlohmann::json> value(std::string_view key) const;
    // Why the file cannot be used; absent when it can, or is not there.
    std::optional<PreferencesProblem> problem() const;
    // The stored values (an empty object when the file is not there), or why
    // the file cannot be used: one read, so that a file changed in between
    // cannot answer "usable" and then "no value".
    std::variant<nlohmann::json, PreferencesProblem> values() const;

    // Stores `value` under `key`, keeping the other keys. False when the file
    // could not be written, or cannot be used (it is then left as it is).
    bool set(std::string_view key, nlohmann::json value);

    // When the file cannot be used: renames it to "<name>.broken-<UTC time>"
    // beside itself and writes `values` (an object) as the new file. Returns
    // where the old file went; absent when either step failed (a failed write
    // leaves the old file where it was moved).
    std::optional<std::filesystem::path> replaceBroken(const nlohmann::json& values);

  private:
    struct Loaded;
    Loaded load() const;
    bool write(const nlohmann::json& object);

    std::filesystem::path file_;
};

}  // namespace kelomar
