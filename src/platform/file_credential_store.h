// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/credential_store.h"
#include "platform/folder_safety.h"

namespace kelomar {

// The credential store for hosts without a Secret Service: one file per
// account, `folder/<account>`, readable only by the user (folder 0700,
// files 0600). An account must be a plain file name not starting with '.';
// others are never read or stored. Values are at most 64 KiB; a larger file
// is not read, a larger value not stored. A missing item, and a larger file,
// reads as not found; a file that is there but cannot be read (permissions,
// I/O errors) as unreadable.
//
// As ssh does for ~/.ssh, nothing another user could have read or written is
// trusted: the folder must be the user's alone to write and no symbolic link
// (see unsafeFolder), and an item a regular file of the user's, private to
// them (no group or other permissions), never reached through a link.
// Otherwise reads say unsafe, even of a missing item (another user could
// have removed it), and replaces fail when the folder is at fault.
//
// Replacing writes a hidden temporary file `.<account>.tmp-XXXXXX` beside
// the item and renames it over the item, so a killed process leaves the old
// or the new value. Temporary files a killed writer left behind are removed
// by the next replace of that account; one process writes an account at a
// time.
//
// Threading: as CredentialStore; instances only share the folder on disk.
class FileCredentialStore : public CredentialStore {
  public:
    // Items are small keys; anything larger is not ours and is not slurped.
    static constexpr std::size_t kMaxItemSize = 64 * 1024;

    // Nothing is touched on disk until the first replace, which creates
    // `folder` (mode 0700) and its missing parents.
    explicit FileCredentialStore(std::filesystem::path folder);

    StoredValue read(std::string_view account) override;
    bool replace(std::string_view account, ByteView value) override;
    // Unlinks the item (a link of that name too) and flushes the folder.
    bool remove(std::string_view account) override;
    // The item's modification time, when it reads as a value.
    std::optional<std::chrono::system_clock::time_point> writtenAt(
        std::string_view account) override;

    // Whether the folder is there and it and every folder above it are the
    // user's alone to write: when not, reads say unsafe and replaces fail.
    bool folderIsSafe() const;
    // Why reads of `account` say unsafe: the folder, one above it or the
    // item, and why. Absent when they do not.
    std::optional<UnsafePath> whyUnsafe(std::string_view account) const;

  private:
    std::optional<std::filesystem::path> itemPath(std::string_view account) const;
    bool prepareFolder() const;

    std::filesystem::path folder_;
};

// $XDG_DATA_HOME/kelomar-dovevev, with XDG_DATA_HOME defaulting to
// ~/.local/share; empty when the user has no home directory.
std::filesystem::path defaultCredentialFolder();

}  // namespace kelomar
