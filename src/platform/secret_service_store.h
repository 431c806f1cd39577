// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

#include "platform/credential_store.h"

namespace kelomar {

// The credential store of the desktop session: items in the default
// collection of the Secret Service, under the schema "org.kelomar.Dovevev"
// with the attributes service = "org.kelomar.dovevev" and account = the
// account name, holding the value as binary. Storing under the same
// attributes updates the item in place, which makes replace atomic.
//
// Nothing here asks the user to unlock a collection: a locked item reads as
// locked, and storing into a locked (or missing) default collection fails,
// so that an agent retrying in the background never floods the desktop with
// prompts. Without a session bus address every call fails at once rather
// than starting a bus.
//
// Calls block on the session bus. Threading: as CredentialStore; libsecret's connection to the
// service is shared by every instance in the process and lives until exit.
class SecretServiceStore : public CredentialStore {
  public:
    // Whether a session bus is reachable and the Secret Service is running
    // on it or can be started by it. Never starts a bus; each query to the
    // bus gives up after a second.
    static bool available();

    StoredValue read(std::string_view account) override;
    bool replace(std::string_view account, ByteView value) override;
    bool remove(std::string_view account) override;
    std::optional<std::chrono::system_clock::time_point> writtenAt(
        std::string_view account) override;
};

}  // namespace kelomar
