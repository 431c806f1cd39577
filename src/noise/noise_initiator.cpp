// SPDX-License-Identifier: Apache-2.0
#include "noise/noise_initiator.h"

#include <utility>

#include "noise/noise_error.h"
#include "noise/stage_guard.h"

namespace kelomar {

// Runs the client's half of the handshake: writeHello builds message 1, then readServerHello opens
// the reply and yields the session keys. The state starts from the responder's public key, as it
// does on the responder's side, so both transcripts begin alike. The ephemeral key used in
// writeHello stays in the object because readServerHello needs it for its first agreement.
NoiseInitiator::NoiseInitiator(X25519PrivateKey staticKey, X25519PublicKey responderStatic,
                               SecretBytes psk, std::optional<X25519PrivateKey> ephemeral,
                               std::string_view prologue)
    : state_(ikpsk2::start(prologue, responderStatic)),
      staticKey_(std::move(staticKey)),
      responderStatic_(responderStatic),
      psk_(std::move(psk)),
      ephemeral_(std::move(ephemeral)) {}

Bytes NoiseInitiator::writeHello(ByteView hello) {
    // A call out of order throws from the guard's constructor, so its destructor does not run and
    // stage_ keeps its value.
    StageGuard guard(stage_, Stage::awaitingHello, Stage::failed);
    if (!ephemeral_) {
        ephemeral_ = X25519PrivateKey::generate();
    }
    const X25519PublicKey& ephemeralPublic = ephemeral_->publicKey();
    ikpsk2::mixEphemeral(state_, ephemeralPublic);
    // Must come before the static key is sealed, so that opening it takes the responder's private
    // key.
    state_.mixKey(ephemeral_->agree(responderStatic_));  // es

    Bytes message(ephemeralPublic.begin(), ephemeralPublic.end());
    const Bytes sealedStatic = state_.encryptAndHash(staticKey_.publicKey());  // s
    message.insert(message.end(), sealedStatic.begin(), sealedStatic.end());
    state_.mixKey(staticKey_.agree(responderStatic_));  // ss

    // A 10-byte hello gives a message of 32 + 48 + 26 = 106 bytes.
    const Bytes sealedHello = state_.encryptAndHash(hello);
    message.insert(message.end(), sealedHello.begin(), sealedHello.end());
    guard.succeed(Stage::helloWritten);
    return message;
}

NoiseInitiator::ServerHello NoiseInitiator::readServerHello(ByteView message2) {
    // Checked before the guard exists, so a short message leaves the stage alone and a complete
    // one can still be read.
    if (message2.size() < ikpsk2::kMinMessage2) {
        throw NoiseFailure(NoiseError::badMessage);
    }
    StageGuard guard(stage_, Stage::helloWritten, Stage::failed);
    const X25519PublicKey remoteEphemeral = ikpsk2::publicKeyAt(message2);
    ikpsk2::mixEphemeral(state_, remoteEphemeral);
    state_.mixKey(ephemeral_->agree(remoteEphemeral));  // ee
    // Equals the secret the responder gets from its ephemeral key and this side's static public
    // key.
    state_.mixKey(staticKey_.agree(remoteEphemeral));   // se
    state_.mixKeyAndHash(psk_);                         // psk

    // The tag depends on every key and hash mixed so far, so a wrong psk or a differing transcript
    // throws here.
    Bytes payload = state_.decryptAndHash(message2.subspan(ikpsk2::kKeySize));
    auto [first, second] = state_.split();
    guard.succeed(Stage::finished);
    return {std::move(payload),
            NoiseSession{.send = std::move(first), .receive = std::move(second)}};
}

}  // namespace kelomar
