// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelomar {

// The URL of a relay endpoint: `base` with one trailing "/" of its path
// dropped and `path` appended, its query replaced by `query` (items sorted by
// name, percent-encoded) and any fragment dropped, which a WebSocket request
// cannot carry. Absent when `base` is not a ws or wss URL with a host and a
// usable port (1 to 65535): nothing a WebSocket connection could be made to.
std::optional<std::string> makeRelayURL(std::string_view base, std::string_view path,
                                        const std::map<std::string, std::string>& query);

}  // namespace kelomar
