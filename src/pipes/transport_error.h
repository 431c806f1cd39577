// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace kelomar {

// Why a message pipe failed: the one error vocabulary of the pipes, each value
// with a user-facing description. `failed` carries the system's description
// of the underlying error; the others carry nothing.
class TransportError {
  public:
    enum class Kind {
        failed,
        closed,
        hostOffline,   // relay close code 4404
        unauthorized,  // relay close code 4401
        relayTimeout,  // relay close code 4408
        rateLimited,   // relay close code 4429
        notFoundOnLAN,
    };

    // Any kind but `failed`, which needs its text.
    explicit TransportError(Kind kind) : kind_(kind) {}
    static TransportError failed(std::string systemDescription) {
        return TransportError(Kind::failed, std::move(systemDescription));
    }

    Kind kind() const { return kind_; }
    const std::string& systemDescription() const { return systemDescription_; }
    // The localized text shown to users.
    std::string description() const;

    friend bool operator==(const TransportError&, const TransportError&) = default;

  private:
    TransportError(Kind kind, std::string text)
        : kind_(kind), systemDescription_(std::move(text)) {}

    Kind kind_;
    std::string systemDescription_;
};

}  // namespace kelomar
