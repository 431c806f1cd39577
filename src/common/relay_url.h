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

// The web address of a page the relay at `base` serves: the relay's own
// http(s) address (https for wss, http for ws; the same host, port and path
// prefix) with `path` appended as makeRelayURL does, no query, and
// `fragment` (already encoded as a fragment may be written), which a browser
// keeps to itself. Absent when makeRelayURL would be.
std::optional<std::string> makeRelayPageURL(std::string_view base, std::string_view path,
                                            const std::string& fragment);

}  // namespace kelomar
