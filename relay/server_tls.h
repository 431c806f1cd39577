// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "pipes/asio.h"
#include "server_tls_context.h"

namespace kelomar::relay {

// The relay's TLS server context as its certificate and key files make it,
// made again from the files on reload() so that a renewed certificate is
// served without a restart. Each new connection takes current(); one that
// is open keeps the context it began with, since OpenSSL counts the
// references to a context and each connection holds one.
//
// Threading: any thread. Lifetime: made at start-up, before any listener
// that hands out its contexts, and outlives them.
class ServerTls {
  public:
    // Reads both files; the reason when they cannot be used.
    static std::variant<std::unique_ptr<ServerTls>, TlsSetupError> load(
        std::string certificateChainFile, std::string privateKeyFile);

    ServerTls(const ServerTls&) = delete;
    ServerTls& operator=(const ServerTls&) = delete;

    // The context new connections use.
    std::shared_ptr<asio::ssl::context> current() const;

    // Reads both files again. When they make a usable pair, new connections
    // get it from now on; otherwise the previous one stays and the reason
    // (which file, what) is returned.
    std::optional<TlsSetupError> reload();

    const std::string& certificateChainFile() const { return certificateChainFile_; }

  private:
    ServerTls(std::string certificateChainFile, std::string privateKeyFile,
              asio::ssl::context context);

    const std::string certificateChainFile_;
    const std::string privateKeyFile_;
    mutable std::mutex mutex_;
    std::shared_ptr<asio::ssl::context> current_;  // guarded by mutex_
};

}  // namespace kelomar::relay
