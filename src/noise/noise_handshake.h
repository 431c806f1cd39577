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

// The responder side of Noise_IKpsk2_25519_ChaChaPoly_SHA256: reads message 1
// (e, es, s, ss + the client's hello) and writes message 2 (e, ee, se, psk +
// the server hello), then hands over the transport keys. The client's static
// key is learnt from message 1, not checked against any list.
//
// Each operation runs once, in order. A message 1 shorter than its fixed
// part is refused before anything is read from it, leaving the handshake as
// it was; any other failure ends the handshake for good (later calls throw
// badMessage). Owned by one session and used on its queue only.
class NoiseHandshake {
  public:
    struct ServerHello {
        Bytes message;  // message 2
        NoiseSession session;
    };

    // `ephemeral` is preset only by tests; otherwise one is generated when
    // message 2 is written.
    NoiseHandshake(X25519PrivateKey staticKey, SecretBytes psk,
                   std::optional<X25519PrivateKey> ephemeral = std::nullopt,
                   std::string_view prologue = ikpsk2::kPrologue);

    // Processes message 1 and returns the hello it carries. Throws
    // NoiseFailure.
    Bytes readHello(ByteView message1);
    // Writes message 2 around `serverHello`; the session receives with the
    // first split key and sends with the second. Throws as readHello.
    ServerHello writeServerHello(ByteView serverHello);

    // The client's static key, once message 1 was read.
    const std::optional<X25519PublicKey>& remoteStatic() const { return remoteStatic_; }

  private:
    enum class Stage { awaitingHello, helloRead, finished, failed };

    SymmetricState state_;
    X25519PrivateKey staticKey_;
    SecretBytes psk_;
    std::optional<X25519PrivateKey> ephemeral_;
    std::optional<X25519PublicKey> remoteEphemeral_;
    std::optional<X25519PublicKey> remoteStatic_;
    Stage stage_ = Stage::awaitingHello;
};

}  // namespace kelomar
