// SPDX-License-Identifier: Apache-2.0
// Replays the public Noise_IKpsk2_25519_ChaChaPoly_SHA256 test vectors with
// our responder against our initiator, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "noise/noise_handshake.h"
#include "noise/noise_initiator.h"
#include "support/network/hex.h"

namespace kelomar {
namespace {

using test::fromHex;
using test::toHex;

// Loads the matching vectors from a JSON file and runs each one through a complete handshake and
// the transport messages that follow it. Both sides get their static, ephemeral and pre-shared
// keys from the vector, which makes their output repeatable. Each message written by one side is
// compared with the recorded ciphertext and then read by the other, so an error in either
// direction shows at the message where it begins. The order matters: hello, server hello, then the
// sessions that these two steps produce.
X25519PrivateKey key(const nlohmann::json& hex) {
    return *X25519PrivateKey::fromRaw(fromHex(hex.get<std::string>()));
}

SecretBytes secret(const nlohmann::json& hex) {
    return SecretBytes::copyOf(fromHex(hex.get<std::string>()));
}

std::vector<nlohmann::json> ikpsk2Vectors() {
    // The macro is a string literal that the compiler joins to the file name. If the file cannot
    // be read, the parse below throws and the test fails.
    std::ifstream file(KELOMAR_TEST_DATA "/noise-ikpsk2-vectors.json");
    const nlohmann::json all = nlohmann::json::parse(file);
    std::vector<nlohmann::json> vectors;
    for (const nlohmann::json& vector : all.at("vectors")) {
        // The file may hold vectors for other protocols, which these two classes could not replay.
        if (vector.at("protocol_name") == ikpsk2::kProtocolName) {
            vectors.push_back(vector);
        }
    }
    return vectors;
}

TEST(NoiseVectors, ResponderAndInitiatorReproduceEveryMessage) {
    const std::vector<nlohmann::json> vectors = ikpsk2Vectors();
    // With no vectors the loop below would run zero times and the test would pass without checking
    // anything.
    ASSERT_FALSE(vectors.empty());
    for (std::size_t n = 0; n < vectors.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "IKpsk2 vector " << n);
        const nlohmann::json& v = vectors[n];
        const std::string initPrologue =
            toString(fromHex(v.at("init_prologue").get<std::string>()));
        const std::string respPrologue =
            toString(fromHex(v.at("resp_prologue").get<std::string>()));
        const X25519PrivateKey initStatic = key(v.at("init_static"));
        const X25519PublicKey initStaticPublic = initStatic.publicKey();
        X25519PublicKey responderStatic;
        const Bytes remote = fromHex(v.at("init_remote_static").get<std::string>());
        std::copy(remote.begin(), remote.end(), responderStatic.begin());

        // The ephemeral key is handed in because a freshly generated one would give a different
        // ciphertext on each run. The initiator gets a clone of the static key, since the private
        // key is passed by value.
        NoiseInitiator initiator(initStatic.clone(), responderStatic, secret(v.at("init_psks")[0]),
                                 key(v.at("init_ephemeral")), initPrologue);
        NoiseHandshake responder(key(v.at("resp_static")), secret(v.at("resp_psks")[0]),
                                 key(v.at("resp_ephemeral")), respPrologue);
        const nlohmann::json& messages = v.at("messages");
        // Messages 0 and 1 are the handshake itself, and both are indexed without a further check.
        ASSERT_GE(messages.size(), 2u);
        auto payload = [&](std::size_t i) {
            return fromHex(messages[i].at("payload").get<std::string>());
        };
        auto ciphertext = [&](std::size_t i) {
            return messages[i].at("ciphertext").get<std::string>();
        };

        const Bytes message1 = initiator.writeHello(payload(0));
        EXPECT_EQ(toHex(message1), ciphertext(0));
        EXPECT_EQ(responder.readHello(message1), payload(0));
        // The responder was never given this key: in the IK pattern it travels encrypted inside
        // the first message, so it is known only after readHello.
        EXPECT_EQ(responder.remoteStatic(), initStaticPublic);

        NoiseHandshake::ServerHello serverHello = responder.writeServerHello(payload(1));
        EXPECT_EQ(toHex(serverHello.message), ciphertext(1));
        NoiseInitiator::ServerHello received = initiator.readServerHello(serverHello.message);
        EXPECT_EQ(received.payload, payload(1));

        // After the handshake the initiator speaks first, then they alternate.
        NoiseSession& client = received.session;
        // These are references because the cipher state has to carry over from one message to the
        // next; a copy made for each message would start again from the same nonce.
        NoiseSession& agent = serverHello.session;
        for (std::size_t i = 2; i < messages.size(); ++i) {
            // Even indexes belong to the initiator: it sends message 2, the responder message 3,
            // the initiator message 4.
            const bool fromInitiator = i % 2 == 0;
            NoiseSession& sender = fromInitiator ? client : agent;
            NoiseSession& receiver = fromInitiator ? agent : client;
            const Bytes sealed = sender.send.encrypt(payload(i), {});
            EXPECT_EQ(toHex(sealed), ciphertext(i)) << "message " << i;
            EXPECT_EQ(receiver.receive.decrypt(sealed, {}), payload(i)) << "message " << i;
        }
    }
}

}  // namespace
}  // namespace kelomar
