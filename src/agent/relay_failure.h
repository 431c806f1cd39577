// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <variant>

#include "pipes/transport_error.h"

namespace kelomar {

// The relay control connection stopped answering pings.
struct RelayUnresponsive {
    // "Sin conexión a internet", localized.
    std::string description() const;
};

// Why the relay control connection was given up.
using RelayFailure = std::variant<TransportError, RelayUnresponsive>;

// The localized text the relay row shows for `failure`.
std::string description(const RelayFailure& failure);

}  // namespace kelomar
