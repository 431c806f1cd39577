// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include "common/bytes.h"
#include "common/secret_bytes.h"

namespace kelomar {

// Why a store gave no value.
enum class StoreReadError {
    // Nothing usable is stored under the account: no item, or one that
    // cannot be ours. Replacing it loses nothing.
    notFound,
    // The store did not answer or could not be read; an item may be stored
    // and must not be replaced on the strength of this read.
    unreadable,
    // The item is there but locked (a keyring collection the user has not
    // unlocked): it comes back once the user unlocks it.
    locked,
    // The item, or a folder on its way, belongs to another user or others
    // may write it: whoever that is may know or have chosen the value, so it
    // is neither used nor replaced.
    unsafe,
};

// A stored value, or why there is none.
using StoredValue = std::variant<SecretBytes, StoreReadError>;

// The user's store of secrets, one binary value per account name. The
// product keeps one item in it, the host identity ("identity.v1").
//
// Threading: an instance is used from one thread at a time (the agent's main
// context); implementations keep no state that other instances depend on.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    // The value stored under `account`, or why there is none.
    virtual StoredValue read(std::string_view account) = 0;

    // Replaces the value under `account` in one step: whatever happens to
    // the process meanwhile, exactly one item remains, the old value or the
    // new one. Returns false when the value could not be stored.
    virtual bool replace(std::string_view account, ByteView value) = 0;

    // Deletes the value under `account`. True when none is stored afterwards.
    virtual bool remove(std::string_view account) = 0;

    // When the value under `account` was last written; absent when there is
    // no readable value or the store cannot tell.
    virtual std::optional<std::chrono::system_clock::time_point> writtenAt(
        std::string_view account) = 0;
};

}  // namespace kelomar
