// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "common/secret_bytes.h"

namespace kelomar::relay {

// Why a secret file cannot be used, for the operator, in the language of the
// installed localization: names the file, never its content.
struct SecretFileError {
    std::string message;
};

// Reads a secret the operator keeps in a file (the cluster secret, the Redis
// password): a regular file (no symbolic link) with no permission for its
// group or others, of `minLength` to `maxLength` bytes once one trailing
// line ending (LF or CRLF) is dropped. Anything else is refused, the error
// starting with `what` (the file's description for the operator, already
// localized: "archivo del secreto del clúster") and the path. Any thread.
std::variant<SecretBytes, SecretFileError> readSecretFile(const std::string& what,
                                                          const std::string& path,
                                                          std::size_t minLength,
                                                          std::size_t maxLength);

}  // namespace kelomar::relay
