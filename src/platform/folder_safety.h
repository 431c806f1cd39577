// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kelomar {

// A path that cannot be trusted to keep what only the user may read or
// write, and why (localized, to follow the path: "es de otro usuario").
struct UnsafePath {
    std::filesystem::path path;
    std::string reason;

    friend bool operator==(const UnsafePath&, const UnsafePath&) = default;
};

// Folders for the user's secrets, held to what ssh holds ~/.ssh to.
//
// Threading: any thread; these only look at and create folders on disk.

// Creates `folder` with mode 0700 whatever the umask (missing parents as the
// umask makes them); a folder already there is left as it is. False when
// there is no folder there afterwards.
bool makePrivateFolder(const std::filesystem::path& folder);

// Why `folder` cannot be trusted: it is a symbolic link, belongs to another
// user or others may write it; or a folder above it belongs to neither the
// user nor root, or others may write it without the sticky bit (as /tmp has).
// Absent when it can be, and when there is no folder there to judge.
std::optional<UnsafePath> unsafeFolder(const std::filesystem::path& folder);

}  // namespace kelomar
