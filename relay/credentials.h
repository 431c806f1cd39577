// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace kelomar::relay {

// Whether `text` is a host id: 32 lowercase hex digits.
bool isHostId(std::string_view text);

// Whether an "Authorization" header value is "Bearer " and a token of host
// `hostId`: 64 lowercase hex digits whose 32 bytes hash (SHA-256) to a digest
// whose first 16 bytes, in lowercase hex, are `hostId`. The comparison takes
// the same time wherever the digests differ. The decoded token is wiped.
bool authorizesHost(std::string_view authorization, std::string_view hostId);

// A new session identifier: 128 random bits as 22 characters of URL-safe
// base64 without padding. It lets its holder join a waiting client, so it is
// a secret: never logged.
std::string newSessionId();

}  // namespace kelomar::relay
