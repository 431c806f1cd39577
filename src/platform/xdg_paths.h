// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string_view>

namespace kelomar {

// The product's own folders under the user's XDG base directories. Each is
// empty when the user has no home directory. Read the environment each call.

// $XDG_DATA_HOME/<name> (default ~/.local/share/<name>).
std::filesystem::path dataFolder(std::string_view name);

// $XDG_DATA_HOME/kelomar-dovevev (default ~/.local/share/kelomar-dovevev).
std::filesystem::path productDataFolder();
// $XDG_CONFIG_HOME/kelomar-dovevev (default ~/.config/kelomar-dovevev).
std::filesystem::path productConfigFolder();

}  // namespace kelomar
