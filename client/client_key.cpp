#include "client/client_key.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/localization.h"
#include "common/secret_bytes.h"
#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"

namespace kelomar::client {
namespace {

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
    }
    return {};
}

std::variant<X25519PrivateKey, KeyStoreError> loadOrCreateClientKey(
    const std::filesystem::path& folder) {
    if (folder.empty()) {
        return KeyStoreError{KeyStoreError::Kind::noFolder, folder};
    }
    const std::filesystem::path path = folder / kFileName;
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        std::ifstream file(path, std::ios::binary);
        SecretBytes raw(X25519PrivateKey::kSize + 1);
        file.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
        const auto count = static_cast<std::size_t>(file.gcount());
        if (!file.bad() && count == X25519PrivateKey::kSize) {
            if (auto key = X25519PrivateKey::fromRaw(raw.view().first(count))) {
                return std::move(*key);
            }
        }
        return KeyStoreError{KeyStoreError::Kind::unreadable, path};
    }
    if (error) {
        return KeyStoreError{KeyStoreError::Kind::unreadable, path};
    }
    const bool created = std::filesystem::create_directories(folder, error);
    if (created) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    X25519PrivateKey key = X25519PrivateKey::generate();
    if (error || !replaceFileAtomically(path, key.raw(), 0600)) {
        return KeyStoreError{KeyStoreError::Kind::unsaved, path};
    }
    return key;
}

}  // namespace kelomar::client
