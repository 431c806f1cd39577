// SPDX-License-Identifier: Apache-2.0
#pragma once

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
};

// RFC 4648 URL-safe base64 without padding.
std::string base64URL(ByteView bytes);

}  // namespace kelomar
