/*
 * Chooses the store once per call: the Secret Service if it is available at that moment, otherwise
 * files in the default credential folder.
 */
#include "platform/credential_store.h"

#include "platform/file_credential_store.h"
#include "platform/secret_service_store.h"

namespace kelomar {

std::unique_ptr<CredentialStore> makeCredentialStore() {
    if (SecretServiceStore::available()) {
        return std::make_unique<SecretServiceStore>();
    }
    return std::make_unique<FileCredentialStore>(defaultCredentialFolder());
}

}  // namespace kelomar
