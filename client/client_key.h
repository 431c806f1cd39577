// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "noise/x25519.h"

namespace kelomar::client {

// $XDG_DATA_HOME/kelomar-connect (default ~/.local/share/kelomar-connect);
// empty when the user has no home directory. Reads the environment each call.
std::filesystem::path clientDataFolder();

// Why the client's key could not be had.
struct KeyStoreError {
    enum class Kind { noFolder, unreadable, unsaved, unsafe };

    Kind kind;
    std::filesystem::path path;

    // One localized line for the user, naming the file.
    std::string description() const;
};

// The client's own static key, kept in `folder`/client-key.v1 as its 32 raw
// bytes in a FileCredentialStore (mode 0600, folder 0700, nothing another
// user could read or write trusted). On first use a fresh key is written
// atomically; a file of any other size is refused, never replaced. One
// process at a time; blocking file I/O.
std::variant<X25519PrivateKey, KeyStoreError> loadOrCreateClientKey(
    const std::filesystem::path& folder);

}  // namespace kelomar::client
