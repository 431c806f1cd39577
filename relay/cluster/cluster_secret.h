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
// may read. It signs the cluster link's challenge (HMAC-SHA-256), so that
// only a node that knows it can hand connections to another node. Never
// logged. Immutable once read; any thread.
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
    // Whether `tag` is sign(`message`), compared in constant time.
    bool verify(std::string_view message, const Tag& tag) const;

  private:
    explicit ClusterSecret(SecretBytes key) : key_(std::move(key)) {}

    SecretBytes key_;
};

}  // namespace kelomar::relay
