// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/secret_bytes.h"

namespace kelomar::relay {

// Why the secret file cannot be used, for the operator.
struct ClusterSecretError {
    std::string message;
};

// The secret the nodes of one relay share, read from a file only its owner
// may read. The key of the links between nodes is derived from it (see
// ClusterTls), so that only a node that knows it can hand connections to
// another node, or take them. Never logged. Immutable once read; any thread.
class ClusterSecret {
  public:
    static constexpr std::size_t kMinLength = 32;
    static constexpr std::size_t kMaxLength = 4096;
    using Tag = std::array<std::uint8_t, 32>;

    // Reads `path`: a regular file (no symbolic link) with no permission for
    // its group or others, holding at least kMinLength bytes (a trailing
    // newline is not part of the secret). Anything else is refused.
    static std::variant<ClusterSecret, ClusterSecretError> read(const std::string& path);

    // HMAC-SHA-256 of `message` under the secret.
    Tag sign(std::string_view message) const;

  private:
    explicit ClusterSecret(SecretBytes key) : key_(std::move(key)) {}

    SecretBytes key_;
};

}  // namespace kelomar::relay
