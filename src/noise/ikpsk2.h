// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string_view>

#include "noise/symmetric_state.h"
#include "noise/x25519.h"

namespace kelomar::ikpsk2 {

// What both ends of the IKpsk2 handshake share.

inline constexpr std::string_view kProtocolName = "Noise_IKpsk2_25519_ChaChaPoly_SHA256";
// The product's prologue; both ends must use the same one.
inline constexpr std::string_view kPrologue = "Kelomar/1";

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kTagSize = NoiseCipherState::kTagSize;
// e, s sealed, empty hello sealed.
inline constexpr std::size_t kMinMessage1 = kKeySize + (kKeySize + kTagSize) + kTagSize;
// e, empty server hello sealed.
inline constexpr std::size_t kMinMessage2 = kKeySize + kTagSize;

// The symmetric state after the prologue and the pre-message (the
// responder's static key, which the initiator knows beforehand).
SymmetricState start(std::string_view prologue, const X25519PublicKey& responderStatic);

// The `e` token of a psk handshake: mixes the ephemeral key into h and ck.
void mixEphemeral(SymmetricState& state, const X25519PublicKey& ephemeral);

// Reads a public key from the first 32 bytes of `bytes` (at least 32).
X25519PublicKey publicKeyAt(ByteView bytes);

}  // namespace kelomar::ikpsk2
