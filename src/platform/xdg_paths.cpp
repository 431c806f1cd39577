// SPDX-License-Identifier: Apache-2.0
#include "platform/xdg_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kelomar {
namespace {

// Resolves per-user data and configuration folders from an XDG variable when it holds an absolute
// path, else from a default below the home directory; it only builds paths and creates no folder.
constexpr const char* kFolderName = "kelomar-dovevev";

std::filesystem::path home() {
    if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable) {
        return variable;
    }
    // Reached when HOME is unset or empty: the user database entry for the real user id then
    // supplies the directory.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir) {
        return user->pw_dir;
    }
    return {};
}

// XDG requires an absolute path; a relative one is ignored.
std::filesystem::path userFolder(const char* variable, const char* fallbackUnderHome,
                                 std::string_view name) {
    if (const char* base = std::getenv(variable);
        base != nullptr && std::filesystem::path(base).is_absolute()) {
        return std::filesystem::path(base) / name;
    }
    const std::filesystem::path user = home();
    // An empty home is returned as it is, because appending to it would give a relative path such
    // as .local/share, resolved against the working directory.
    return user.empty() ? user : user / fallbackUnderHome / name;
}

}  // namespace

std::filesystem::path dataFolder(std::string_view name) {
    return userFolder("XDG_DATA_HOME", ".local/share", name);
}

std::filesystem::path productDataFolder() {
    return dataFolder(kFolderName);
}

std::filesystem::path productConfigFolder() {
    return userFolder("XDG_CONFIG_HOME", ".config", kFolderName);
}

}  // namespace kelomar
