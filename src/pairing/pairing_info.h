// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/secret_bytes.h"

namespace kelomar {

// What a client keeps about this host after pairing: built fresh by the agent
// whenever pairing is shown, never stored. Whoever holds its link can connect
// as a paired client. Move-only (it holds the psk).
struct PairingInfo {
    std::string hostId;   // 32 lowercase hex digits
    Bytes hostPublicKey;  // raw X25519 public key, 32 bytes
    SecretBytes psk;      // 32 bytes
    std::string name;     // the computer's name
    std::string relay;    // the relay URL setting, unchanged

    // kelomar://pair?v=1&id=…&k=…&p=…&n=…&r=… with the values percent-encoded
    // as a query needs; keys in unpadded base64url.
    std::string link() const;

    // The viewer page of the relay, for any browser: the relay's own http(s)
    // address (https for wss, http for ws; its host, port and path prefix)
    // with /view, and in the fragment, which the browser sends to no one,
    // the link's items but the relay: …/view#v=1&id=…&k=…&p=…&n=…. Absent
    // when the relay is not a ws or wss URL with a host and a usable port.
    std::optional<std::string> browserLink() const;
};

// RFC 4648 URL-safe base64 without padding.
std::string base64URL(ByteView bytes);

}  // namespace kelomar
