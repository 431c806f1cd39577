// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <variant>

#include "pipes/asio.h"

namespace kelomar::relay {

// Why the TLS context could not be made: which file, and what the TLS
// library said of it.
struct TlsSetupError {
    // In English, for the log, which stays English whatever the locale (a
    // certificate reloaded on SIGHUP).
    std::string message;
    // The same in the language of the installed localization, for whoever
    // starts the relay.
    std::string localizedMessage;
};

// The relay's TLS server context: TLS 1.2 or newer, the certificate chain and
// private key from PEM files. Buffers are released while a connection is
// idle, which keeps thousands of idle control connections small.
std::variant<asio::ssl::context, TlsSetupError> makeServerTlsContext(
    const std::string& certificateChainFile, const std::string& privateKeyFile);

}  // namespace kelomar::relay
