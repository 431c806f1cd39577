// SPDX-License-Identifier: Apache-2.0
#include "agent/pairing_for_identity.h"

#include "platform/computer_name.h"

namespace kelomar {

// Assembles a client's pairing data; the psk goes through copyOf into its own SecretBytes, since
// the identity is only borrowed, while relayURL is taken over by move.
PairingInfo pairingInfoFor(const AgentIdentity& identity, std::string relayURL) {
    const X25519PublicKey& publicKey = identity.hostPublicKey();
    return PairingInfo{.hostId = identity.hostId(),
                       .hostPublicKey = Bytes(publicKey.begin(), publicKey.end()),
                       .psk = SecretBytes::copyOf(identity.psk),
                       .name = computerName(),
                       .relay = std::move(relayURL)};
}

}  // namespace kelomar
