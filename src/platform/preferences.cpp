#include "platform/preferences.h"

#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"

namespace kelomar {

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path Preferences::defaultFile() {
    const std::filesystem::path folder = productConfigFolder();
    return folder.empty() ? folder : folder / "preferences.json";
}

nlohmann::json Preferences::load() const {
    std::ifstream stream(file_);
    nlohmann::json object = nlohmann::json::parse(stream, nullptr, /*allow_exceptions=*/false);
    return object.is_object() ? object : nlohmann::json::object();
}

std::optional<nlohmann::json> Preferences::value(std::string_view key) const {
    const nlohmann::json object = load();
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    return *found;
}

bool Preferences::set(std::string_view key, nlohmann::json value) {
    if (file_.empty()) {
        return false;
    }
    nlohmann::json object = load();
    object[std::string(key)] = std::move(value);
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    const std::string text = object.dump(2) + "\n";
    return replaceFileAtomically(file_, asBytes(text), 0644);
}

}  // namespace kelomar
