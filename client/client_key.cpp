// SPDX-License-Identifier: Apache-2.0
#include "client/client_key.h"

#include "common/localization.h"
#include "common/secret_bytes.h"
#include "platform/file_credential_store.h"
#include "platform/xdg_paths.h"

namespace kelomar::client {
namespace {

// Loads this computer's X25519 private key from a credential store, or generates and saves one
// when the store reports that none exists. loadOrCreateClientKey yields either the key or a
// KeyStoreError, whose description turns the failure kind and path into text for the user. The
// result of clientDataFolder can be passed straight in, since an empty folder comes back as
// noFolder.
constexpr const char* kFileName = "client-key.v1";

}  // namespace

std::filesystem::path clientDataFolder() {
    return dataFolder("kelomar-connect");
}

std::string KeyStoreError::description() const {
    switch (kind) {
        case Kind::noFolder:
            return localized("No hay carpeta de datos para guardar la clave de este equipo.");
        case Kind::unreadable:
            return localized("No se puede leer la clave de este equipo: ") + path.string();
        case Kind::unsaved:
            return localized("No se puede guardar la clave de este equipo: ") + path.string();
        case Kind::unsafe:
            return localized(
                       "La clave de este equipo no se usa: otro usuario puede leerla o "
                       "cambiarla. Solo tú debes poder leer el archivo y escribir en su "
                       "carpeta: ") +
                   path.string();
    }
    return {};
}

std::variant<X25519PrivateKey, KeyStoreError> loadOrCreateClientKey(
    const std::filesystem::path& folder) {
    // Joining an empty folder with the file name would give a bare relative path, resolved against
    // the working directory.
    if (folder.empty()) {
        return KeyStoreError{KeyStoreError::Kind::noFolder, folder};
    }
    const std::filesystem::path path = folder / kFileName;
    FileCredentialStore store(folder);
    const StoredValue stored = store.read(kFileName);
    if (const auto* raw = std::get_if<SecretBytes>(&stored)) {
        if (auto key = X25519PrivateKey::fromRaw(raw->view())) {
            return std::move(*key);
        }
        return KeyStoreError{KeyStoreError::Kind::unreadable, path};
    }
    // notFound alone goes on to generate a key; the other results return, so a key that exists but
    // cannot be read is not overwritten.
    switch (std::get<StoreReadError>(stored)) {
        case StoreReadError::notFound:
            break;
        case StoreReadError::unreadable:
        case StoreReadError::locked:
            return KeyStoreError{KeyStoreError::Kind::unreadable, path};
        case StoreReadError::unsafe:
            return KeyStoreError{KeyStoreError::Kind::unsafe, path};
    }
    X25519PrivateKey key = X25519PrivateKey::generate();
    // Saved before it is returned: a key that was not stored would be lost, and the next run would
    // generate a different one.
    if (!store.replace(kFileName, key.raw())) {
        return KeyStoreError{KeyStoreError::Kind::unsaved, path};
    }
    return key;
}

}  // namespace kelomar::client
