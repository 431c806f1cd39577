// SPDX-License-Identifier: Apache-2.0
#include "noise/noise_handshake.h"

#include <utility>

#include "noise/noise_error.h"
#include "noise/stage_guard.h"

namespace kelomar {

// Runs the responder's half of the handshake: readHello opens message 1, then writeServerHello
// answers it and yields the session keys. Both feed one symmetric state, whose mixes must follow
// the initiator's order or the next decryption fails. readHello keeps the client's two public keys
// for the agreements in writeServerHello. The constructor reads the static public key before
// moving the key away, which relies on state_ being declared first.
NoiseHandshake::NoiseHandshake(X25519PrivateKey staticKey, SecretBytes psk,
                               std::optional<X25519PrivateKey> ephemeral, std::string_view prologue)
    : state_(ikpsk2::start(prologue, staticKey.publicKey())),
      staticKey_(std::move(staticKey)),
      psk_(std::move(psk)),
      ephemeral_(std::move(ephemeral)) {}

Bytes NoiseHandshake::readHello(ByteView message1) {
    if (message1.size() < ikpsk2::kMinMessage1) {
        throw NoiseFailure(NoiseError::badMessage);
    }
    StageGuard guard(stage_, Stage::awaitingHello, Stage::failed);

    remoteEphemeral_ = ikpsk2::publicKeyAt(message1);
    ikpsk2::mixEphemeral(state_, *remoteEphemeral_);
    state_.mixKey(staticKey_.agree(*remoteEphemeral_));  // es

    // The sealed static key takes bytes 32 to 79: 32 of key plus a 16-byte tag. The hello and its
    // own tag fill the rest.
    const Bytes remoteStatic = state_.decryptAndHash(message1.subspan(32, 48));  // s
    remoteStatic_ = ikpsk2::publicKeyAt(remoteStatic);
    // Mixed before the hello is opened, so the hello decrypts only if its sender could compute
    // this secret too.
    state_.mixKey(staticKey_.agree(*remoteStatic_));  // ss

    Bytes hello = state_.decryptAndHash(message1.subspan(80));
    guard.succeed(Stage::helloRead);
    return hello;
}

NoiseHandshake::ServerHello NoiseHandshake::writeServerHello(ByteView serverHello) {
    StageGuard guard(stage_, Stage::helloRead, Stage::failed);
    if (!ephemeral_) {
        ephemeral_ = X25519PrivateKey::generate();
    }
    const X25519PublicKey& ephemeralPublic = ephemeral_->publicKey();
    ikpsk2::mixEphemeral(state_, ephemeralPublic);
    // Both remote keys are present here, because only a completed readHello sets the helloRead
    // stage.
    state_.mixKey(ephemeral_->agree(*remoteEphemeral_));  // ee
    state_.mixKey(ephemeral_->agree(*remoteStatic_));     // se
    state_.mixKeyAndHash(psk_);                           // psk

    // Sealed after the psk is mixed in, so a client with another psk cannot open it. A 100-byte
    // server hello makes a message of 32 + 100 + 16 = 148 bytes.
    const Bytes sealed = state_.encryptAndHash(serverHello);
    Bytes message(ephemeralPublic.begin(), ephemeralPublic.end());
    message.insert(message.end(), sealed.begin(), sealed.end());

    auto [first, second] = state_.split();
    guard.succeed(Stage::finished);
    return {std::move(message),
            NoiseSession{.send = std::move(second), .receive = std::move(first)}};
}

}  // namespace kelomar
