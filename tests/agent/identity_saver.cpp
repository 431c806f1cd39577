// SPDX-License-Identifier: Apache-2.0
// identity_saver file FOLDER | identity_saver secret-service
//
// Saves new identities into the store in a loop so that a test can kill it
// mid-write. Writes one byte to stdout once the first save has succeeded, so
// the test kills it while it is saving rather than while it is starting.
// Exits 1 when a save fails, and by itself after a few seconds so that an
// orphan cannot outlive its test for long.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "agent/agent_identity.h"
#include "platform/file_credential_store.h"
#include "platform/secret_service_store.h"

int main(int argc, char** argv) {
    using namespace kelomar;
    constexpr auto kLifetime = std::chrono::seconds(10);

    std::unique_ptr<CredentialStore> store;
    if (argc == 3 && std::string_view(argv[1]) == "file") {
        store = std::make_unique<FileCredentialStore>(argv[2]);
    } else if (argc == 2 && std::string_view(argv[1]) == "secret-service") {
        store = std::make_unique<SecretServiceStore>();
    } else {
        return 2;
    }

    auto deadline = std::chrono::steady_clock::now() + kLifetime;
    bool announced = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!saveIdentity(*store, generateIdentity())) {
            return 1;
        }
        if (!announced) {
            announced = ::write(STDOUT_FILENO, "1", 1) == 1;
        }
    }
    return 0;
}
