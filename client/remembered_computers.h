// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/pairing_link.h"
#include "common/bytes.h"

namespace kelomar::client {

// Why a remembered computer could not be found, kept or forgotten.
struct RememberError {
    enum class Kind {
        noFolder,    // the user has no data folder
        none,        // nothing is remembered under the name
        taken,       // another computer (another host id) is remembered under the name
        unreadable,  // the file or the folder is there but cannot be read
        broken,      // the file holds no pairing link
        unsafe,      // another user could have read or written it, or a folder above it
        unsaved,     // the file could not be written
        unremoved,   // the file could not be removed
    };

    Kind kind;
    std::string name;
    std::filesystem::path path;  // the computer's file, or the folder

    // One localized line for the user, naming the file.
    std::string description() const;
};

// The computers this client has paired with, each under a name that
// isRememberedName accepts: the file `folder`/<name> holds its pairing link
// (see rememberedComputerText), so it holds the psk and lives in a
// FileCredentialStore: 0600 in a 0700 folder, replaced atomically, nothing
// trusted that another user could have read or written. A file that cannot
// be read or holds no link is reported by name and path and never
// overwritten. Names that isRememberedName refuses are never read, written
// or removed: find and forget answer `none`, remember `unsaved`.
//
// Threading: blocking file I/O on the caller's thread; instances share only
// the folder on disk, which one process changes at a time.
class RememberedComputers {
  public:
    enum class Outcome { added, updated };

    // Nothing is touched on disk until the first remember(), which creates
    // `folder` and its missing parents. An empty folder (a user without a
    // home) reads as noFolder everywhere.
    explicit RememberedComputers(std::filesystem::path folder);

    // Remembers `link` under `name`. A computer already remembered under it
    // with the same host id is updated to the new link (its name or relay
    // may have changed); one with another host id is replaced only when
    // `replaceOther`, else the answer is `taken`.
    std::variant<Outcome, RememberError> remember(const std::string& name, const PairingLink& link,
                                                  bool replaceOther);

    // The pairing remembered under `name`.
    std::variant<PairingLink, RememberError> find(const std::string& name) const;

    // The names remembered, sorted; empty when the folder is not there yet.
    // Files whose names isRememberedName refuses are not ours and not listed.
    std::variant<std::vector<std::string>, RememberError> names() const;

    // Removes the computer remembered under `name`, whatever its file holds.
    std::optional<RememberError> forget(const std::string& name);

    // Where the computer remembered under `name` is kept.
    std::filesystem::path pathOf(const std::string& name) const;

  private:
    std::filesystem::path folder_;
};

// clientDataFolder()/computers; empty when that is.
std::filesystem::path rememberedComputersFolder();

// What a remembered computer's file holds: its pairing link as the agent
// writes it, and a newline. Pure; any thread.
std::string rememberedComputerText(const PairingLink& link);

// The pairing a remembered computer's file holds. Blanks and line ends
// around the link are allowed, as people edit such files. Pure; any thread.
std::variant<PairingLink, LinkError> readRememberedComputer(ByteView contents);

}  // namespace kelomar::client
