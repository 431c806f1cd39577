// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/agent_identity.h"
#include "platform/credential_store.h"

namespace kelomar {

// The two places a host identity can live.
enum class IdentityStoreKind { keyring, file };

// The identity and the store it lives in. `notice` is empty, or tells the
// user something they should know about how it was found (two stores held
// different identities, say); localized.
struct FoundIdentity {
    AgentIdentity identity;
    IdentityStoreKind store;
    std::string notice;
};

// The store that holds, or may hold, the identity cannot answer now (a
// locked keyring, no session bus, a file another user may write). Nothing
// may be created in its place; `text` says why, for the user (localized).
struct IdentityUnavailable {
    IdentityStoreKind store;
    std::string text;
};

// No store holds an identity; a new one belongs in `store`.
struct NoIdentity {
    IdentityStoreKind store;
};

using IdentityLookup = std::variant<FoundIdentity, IdentityUnavailable, NoIdentity>;
using IdentityResult = std::variant<FoundIdentity, IdentityUnavailable>;

// What a move did: whether the identity now lives in the store asked for,
// and what to tell the user (localized).
struct IdentityMove {
    bool done;
    std::string text;
};

// The steps of a move, in order; see IdentityHome::moveTo.
enum class MoveStep { written, readBack, recorded };

// Where the host identity lives: the keyring or the file store, one of
// them, chosen once and recorded in the file store's folder (account
// "identity-store", holding "keyring" or "file"), where every way of starting
// the agent reads it, with or without a session bus.
//
// With no record, the store that holds an identity is recorded; when both
// hold different ones (installations from before the record), the one
// written most recently is kept, and the user is told. A new installation
// records the keyring when the session bus offers one, the file otherwise.
// A recorded store that cannot answer is waited for, never replaced.
//
// Threading: one thread at a time; every call blocks on the stores.
// Lifetime: the stores must outlive it.
class IdentityHome {
  public:
    static constexpr std::string_view kRecordAccount = "identity-store";

    // `keyringOffered` tells whether the session bus offers the Secret
    // Service now; `fileFolder` names the file store to the user.
    IdentityHome(CredentialStore& keyring, CredentialStore& file,
                 std::function<bool()> keyringOffered, std::filesystem::path fileFolder);

    // The identity; never creates one, never writes one.
    IdentityLookup load();
    // The identity, or a new one when no store holds any. A new one is
    // returned only once it is stored and reads back.
    IdentityResult loadOrCreate();
    // Stores `identity` in `store` in place of the one there (unpairing) and
    // records that store. False when it could not be stored.
    bool replace(IdentityStoreKind store, const AgentIdentity& identity);

    // Moves the identity to `target`: writes it there, reads it back,
    // records `target`, then deletes it from the old store. Stopped after any
    // step (the process killed), exactly one identity stays usable: the
    // record names a store that holds it. `proceed`, when given, is asked
    // after each step whether to go on; false stops there as a kill would.
    // With no identity anywhere, only records `target`.
    IdentityMove moveTo(IdentityStoreKind target,
                        const std::function<bool(MoveStep)>& proceed = nullptr);

    // Where a store is, as the user reads it: "el llavero" or the folder.
    std::string placeOf(IdentityStoreKind store) const;
    // The file store's folder, which holds the record (and, beside the
    // identity, the list of paired devices) whichever store is used.
    const std::filesystem::path& fileFolder() const { return fileFolder_; }

  private:
    CredentialStore& store(IdentityStoreKind kind);
    LoadedIdentity loadFrom(IdentityStoreKind kind);
    IdentityUnavailable unavailable(IdentityStoreKind kind, StoreReadError error) const;
    bool record(IdentityStoreKind kind);
    IdentityResult create(IdentityStoreKind kind);
    FoundIdentity chooseBetween(AgentIdentity inKeyring, AgentIdentity inFile);

    CredentialStore& keyring_;
    CredentialStore& file_;
    std::function<bool()> keyringOffered_;
    std::filesystem::path fileFolder_;
};

}  // namespace kelomar
