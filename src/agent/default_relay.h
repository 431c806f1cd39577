// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace kelomar {

// The product's own relay, used until the user points the agent elsewhere.
inline constexpr std::string_view kDefaultRelayURL = "wss://relay.kelomar.app";

}  // namespace kelomar
