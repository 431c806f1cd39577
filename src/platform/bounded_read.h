// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>
#include <variant>

#include "common/secret_bytes.h"

namespace kelomar {

// Reads `fd` from where it stands to its end, but never more than `limit` + 1
// bytes: a result longer than `limit` tells the caller that the file is too
// long without it being read whole. Interrupted reads are retried. The bytes
// are kept as a secret, since the files read this way hold secrets; the
// error of a read that fails otherwise. Header-only, so that the relay, which
// links none of the platform library, reads its secret files the same way.
// Any thread.
inline std::variant<SecretBytes, std::error_code> readAtMost(int fd, std::size_t limit) {
    SecretBytes buffer(limit + 1);
    std::size_t length = 0;
    while (length < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::error_code(errno, std::system_category());
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    return SecretBytes::copyOf(buffer.view().first(length));
}

}  // namespace kelomar
