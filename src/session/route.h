// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace kelomar {

// How a client reached the agent.
enum class Route { lan, relay };

constexpr std::string_view toString(Route route) {
    return route == Route::lan ? "lan" : "relay";
}

}  // namespace kelomar
