// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <variant>

#include "pipes/asio.h"

namespace kelomar::relay {

// Why the TLS context could not be made, for the user.
struct TlsSetupError {
    std::string message;
};

// The relay's TLS server context: TLS 1.2 or newer, the certificate chain and
// private key from PEM files. Buffers are released while a connection is
// idle, which keeps thousands of idle control connections small.
std::variant<asio::ssl::context, TlsSetupError> makeServerTlsContext(
    const std::string& certificateChainFile, const std::string& privateKeyFile);

}  // namespace kelomar::relay
