// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_secret.h"

#include <sodium.h>

#include "cluster/secret_file.h"
#include "common/localization.h"

namespace kelomar::relay {

// Loads the cluster's shared key from a file and computes HMAC-SHA-256 tags with it through
// libsodium. The constructor is private, so an object comes out of read() only when the file was
// accepted, and sign() needs no error path.
std::variant<ClusterSecret, ClusterSecretError> ClusterSecret::read(const std::string& path) {
    auto read =
        readSecretFile(localized("archivo del secreto del clúster"), path, kMinLength, kMaxLength);
    if (auto* failure = std::get_if<SecretFileError>(&read)) {
        return ClusterSecretError{std::move(failure->message)};
    }
    return ClusterSecret(std::move(std::get<SecretBytes>(read)));
}

ClusterSecret::Tag ClusterSecret::sign(std::string_view message) const {
    crypto_auth_hmacsha256_state state;
    // The multi-part calls take a key of any length; the one-shot function expects exactly 32
    // bytes.
    crypto_auth_hmacsha256_init(&state, key_.data(), key_.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    Tag tag{};
    crypto_auth_hmacsha256_final(&state, tag.data());
    // The state is derived from the key; unlike a plain memset, this wipe is not optimised away.
    sodium_memzero(&state, sizeof state);
    return tag;
}

}  // namespace kelomar::relay
