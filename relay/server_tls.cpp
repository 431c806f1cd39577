// SPDX-License-Identifier: Apache-2.0
#include "server_tls.h"

#include <utility>

namespace kelomar::relay {

// Holds the TLS context in use behind a mutex and swaps in another when the files are read again.
// load() and reload() both build through makeServerTlsContext(), so a renewed pair passes the same
// checks as the first, and current_ changes only after they succeed.
std::variant<std::unique_ptr<ServerTls>, TlsSetupError> ServerTls::load(
    std::string certificateChainFile, std::string privateKeyFile) {
    auto made = makeServerTlsContext(certificateChainFile, privateKeyFile);
    if (auto* failure = std::get_if<TlsSetupError>(&made)) {
        return std::move(*failure);
    }
    // The constructor is private, where std::make_unique cannot reach it.
    return std::unique_ptr<ServerTls>(new ServerTls(std::move(certificateChainFile),
                                                    std::move(privateKeyFile),
                                                    std::move(std::get<asio::ssl::context>(made))));
}

ServerTls::ServerTls(std::string certificateChainFile, std::string privateKeyFile,
                     asio::ssl::context context)
    : certificateChainFile_(std::move(certificateChainFile)),
      privateKeyFile_(std::move(privateKeyFile)),
      current_(std::make_shared<asio::ssl::context>(std::move(context))) {}

// Copies the pointer under the lock; the caller's copy keeps its context alive even if reload()
// swaps current_ right after.
std::shared_ptr<asio::ssl::context> ServerTls::current() const {
    const std::lock_guard lock(mutex_);
    return current_;
}

std::optional<TlsSetupError> ServerTls::reload() {
    // The files are read outside the lock: connections keep being accepted
    // with the context in use meanwhile.
    auto made = makeServerTlsContext(certificateChainFile_, privateKeyFile_);
    if (auto* failure = std::get_if<TlsSetupError>(&made)) {
        return std::move(*failure);
    }
    auto fresh =
        std::make_shared<asio::ssl::context>(std::move(std::get<asio::ssl::context>(made)));
    std::shared_ptr<asio::ssl::context> previous;  // released after the lock
    {
        const std::lock_guard lock(mutex_);
        // Only the swap needs the lock. `previous` may hold the last reference, and freeing a
        // whole context here would keep current() waiting.
        previous = std::exchange(current_, std::move(fresh));
    }
    return std::nullopt;
}

}  // namespace kelomar::relay
