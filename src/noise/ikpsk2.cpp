// SPDX-License-Identifier: Apache-2.0
#include "noise/ikpsk2.h"

#include <algorithm>

namespace kelomar::ikpsk2 {

// Provides the handshake steps common to both ends. Each end must mix the same values in the same
// order, or their states diverge and sealed parts fail to open.
SymmetricState start(std::string_view prologue, const X25519PublicKey& responderStatic) {
    SymmetricState state(kProtocolName);
    state.mixHash(asBytes(prologue));
    state.mixHash(responderStatic);
    return state;
}

void mixEphemeral(SymmetricState& state, const X25519PublicKey& ephemeral) {
    state.mixHash(ephemeral);
    state.mixKey(ephemeral);
}

X25519PublicKey publicKeyAt(ByteView bytes) {
    X25519PublicKey key;
    // Copies without a length check, so callers must check first.
    std::copy_n(bytes.begin(), key.size(), key.begin());
    return key;
}

}  // namespace kelomar::ikpsk2
