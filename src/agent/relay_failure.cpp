// SPDX-License-Identifier: Apache-2.0
#include "agent/relay_failure.h"

#include "common/localization.h"

namespace kelomar {

// Turns a relay failure into user text: std::visit calls description on the alternative held, so a
// new alternative needs that method too.
std::string RelayUnresponsive::description() const {
    return localized("Sin conexión a internet");
}

std::string description(const RelayFailure& failure) {
    return std::visit([](const auto& error) { return error.description(); }, failure);
}

}  // namespace kelomar
