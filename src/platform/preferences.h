#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kelomar {

// The user's preferences: one JSON object in a file, each value keeping its
// JSON type, so a hand-edited text where a Boolean belongs stays a text and
// the reader decides what that means. Values are read from the file at every
// call, so edits made while the product runs are seen. Writes replace the
// file atomically.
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

    // Nothing is read or created until used.
    explicit Preferences(std::filesystem::path file);

    // $XDG_CONFIG_HOME/kelomar-dovevev/preferences.json
    static std::filesystem::path defaultFile();

    // The stored value; absent when the key, the file or valid JSON is missing.
    std::optional<nlohmann::json> value(std::string_view key) const;
    // Stores `value` under `key`, keeping the other keys. False when the file
    // could not be written.
    bool set(std::string_view key, nlohmann::json value);

  private:
    nlohmann::json load() const;

    std::filesystem::path file_;
};

}  // namespace kelomar
