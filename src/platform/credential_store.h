#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/bytes.h"
#include "common/secret_bytes.h"

namespace kelomar {

// The user's store of secrets, one binary value per account name. The
// product keeps one item in it, the host identity ("identity.v1").
//
// Threading: an instance is used from one thread at a time (the agent's main
// context); implementations keep no state that other instances depend on.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The value stored under `account`; absent when there is none or it
    // cannot be read.
    virtual std::optional<SecretBytes> read(std::string_view account) = 0;

    // Replaces the value under `account` in one step: whatever happens to
    // the process meanwhile, exactly one item remains, the old value or the
    // new one. Returns false when the value could not be stored.
    virtual bool replace(std::string_view account, ByteView value) = 0;
};

// The Secret Service store when the session bus offers one, else the file
// store under $XDG_DATA_HOME/kelomar-dovevev/.
std::unique_ptr<CredentialStore> makeCredentialStore();

}  // namespace kelomar
