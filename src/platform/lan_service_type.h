// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace kelomar {

// The DNS-SD service type the agent advertises on the LAN and clients browse for.
inline constexpr const char* kLanServiceType = "_kelomar._tcp";

}  // namespace kelomar
