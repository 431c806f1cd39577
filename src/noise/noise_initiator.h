// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

#include "common/bytes.h"
#include "common/secret_bytes.h"
#include "noise/ikpsk2.h"
#include "noise/noise_session.h"
#include "noise/symmetric_state.h"
#include "noise/x25519.h"

namespace kelomar {

// The initiator side of Noise_IKpsk2_25519_ChaChaPoly_SHA256, the mirror of
// NoiseHandshake: the client writes message 1 to a responder whose static
// key and psk it learnt at pairing, then reads message 2.
//
// Each operation runs once, in order. A message 2 shorter than its fixed
// part is refused leaving the handshake as it was; any other failure ends it
// for good. Owned by one client session and used on its queue only.
class NoiseInitiator {
  public:
    struct ServerHello {
        Bytes payload;  // the server hello carried by message 2
        NoiseSession session;
    };

    // `ephemeral` is preset only by tests; otherwise one is generated.
    NoiseInitiator(X25519PrivateKey staticKey, X25519PublicKey responderStatic, SecretBytes psk,
                   std::optional<X25519PrivateKey> ephemeral = std::nullopt,
                   std::string_view prologue = ikpsk2::kPrologue);

    // Message 1 around `hello`. Throws NoiseFailure.
    Bytes writeHello(ByteView hello);
    // Processes message 2; the session sends with the first split key and
    // receives with the second. Throws NoiseFailure (decryptFailed when the
    // psk or the responder's key is wrong, or its ephemeral key is refused).
    ServerHello readServerHello(ByteView message2);

  private:
    enum class Stage { awaitingHello, helloWritten, finished, failed };

    SymmetricState state_;
    X25519PrivateKey staticKey_;
    X25519PublicKey responderStatic_;
    SecretBytes psk_;
    std::optional<X25519PrivateKey> ephemeral_;
    Stage stage_ = Stage::awaitingHello;
};

}  // namespace kelomar
