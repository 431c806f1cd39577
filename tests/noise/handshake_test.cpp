// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <functional>

#include "noise/noise_failure.h"
#include "noise/noise_handshake.h"
#include "noise/noise_initiator.h"

namespace kelomar {
namespace {

using test::noiseErrorOf;

// Fixed keys so that two runs of the same handshake can be compared.
X25519PrivateKey fixedKey(std::uint8_t fill) {
    return *X25519PrivateKey::fromRaw(Bytes(32, fill));
}

// Both ends must hold the same key, so the default fill is what a matching client and agent share;
// another fill makes a mismatch.
SecretBytes fixedPsk(std::uint8_t fill = 0x55) {
    return SecretBytes::copyOf(Bytes(32, fill));
}

// Two ends that match: the client knows the agent's public key beforehand, and both hold the same
// pre-shared key. The last key on each side fixes the ephemeral one as well, which is what makes
// whole messages repeatable.
struct Pair {
    NoiseInitiator client{fixedKey(1), fixedKey(2).publicKey(), fixedPsk(), fixedKey(3)};
    NoiseHandshake agent{fixedKey(2), fixedPsk(), fixedKey(4)};
};

struct Established {
    NoiseSession client;
    NoiseSession agent;
};

// Runs the handshake in its only valid order: hello written, hello read, reply written, reply
// read. Each end then holds a session whose send state pairs with the other's receive state, with
// the counters at zero.
Established establish() {
    Pair pair;
    pair.agent.readHello(pair.client.writeHello(toBytes(R"({"device":"iPhone"})")));
    NoiseHandshake::ServerHello reply = pair.agent.writeServerHello(toBytes("[]"));
    return {pair.client.readServerHello(reply.message).session, std::move(reply.session)};
}

TEST(NoiseHandshake, CarriesHelloAndServerHelloAndAgreesOnKeys) {
    Pair pair;
    const Bytes hello = toBytes(R"({"device":"iPad"})");
    const Bytes message1 = pair.client.writeHello(hello);
    // 32 bytes of ephemeral key, 48 of sealed static key and a 16-byte payload tag make 96; this
    // 17-byte hello gives 113.
    EXPECT_EQ(message1.size(), 96 + hello.size());
    EXPECT_EQ(pair.agent.readHello(message1), hello);
    // The agent was never given the client's key: it learns it from the first message.
    EXPECT_EQ(pair.agent.remoteStatic(), fixedKey(1).publicKey());

    const Bytes serverHello = toBytes(R"({"displays":[]})");
    NoiseHandshake::ServerHello reply = pair.agent.writeServerHello(serverHello);
    // The reply carries an ephemeral key and a payload tag, 32 + 16 = 48 bytes, before the
    // payload's own length is added.
    EXPECT_EQ(reply.message.size(), 48 + serverHello.size());
    NoiseInitiator::ServerHello received = pair.client.readServerHello(reply.message);
    EXPECT_EQ(received.payload, serverHello);

    // The agent receives with the first split key, which the client sends with.
    const Bytes up = received.session.send.encrypt(toBytes("up"), {});
    EXPECT_EQ(toString(reply.session.receive.decrypt(up, {})), "up");
    const Bytes down = reply.session.send.encrypt(toBytes("down"), {});
    EXPECT_EQ(toString(received.session.receive.decrypt(down, {})), "down");
}

TEST(NoiseHandshake, EmptyPayloadsGiveTheMinimalMessages) {
    Pair pair;
    const Bytes message1 = pair.client.writeHello({});
    ASSERT_EQ(message1.size(), 96u);
    EXPECT_TRUE(pair.agent.readHello(message1).empty());
    const NoiseHandshake::ServerHello reply = pair.agent.writeServerHello({});
    EXPECT_EQ(reply.message.size(), 48u);
}

TEST(NoiseHandshake, SameInputsGiveIdenticalMessage2AndKeys) {
    Pair first;
    Pair second;
    const Bytes message1 = first.client.writeHello(toBytes("hi"));
    EXPECT_EQ(second.client.writeHello(toBytes("hi")), message1);
    first.agent.readHello(message1);
    second.agent.readHello(message1);
    NoiseHandshake::ServerHello a = first.agent.writeServerHello(toBytes("x"));
    NoiseHandshake::ServerHello b = second.agent.writeServerHello(toBytes("x"));
    EXPECT_EQ(a.message, b.message);
    // The session keys are compared through what they seal: equal ciphertext for the same text at
    // counter 0 means equal keys.
    EXPECT_EQ(a.session.send.encrypt(toBytes("k"), {}), b.session.send.encrypt(toBytes("k"), {}));
}

TEST(NoiseHandshake, ShortMessage1IsBadAndChangesNothing) {
    Pair pair;
    const Bytes message1 = pair.client.writeHello({});
    // 95 is one byte under the smallest possible first message.
    EXPECT_EQ(noiseErrorOf([&] { pair.agent.readHello(ByteView(message1).first(95)); }),
              NoiseError::badMessage);
    // The state is untouched: the full message still produces the same reply
    // as a handshake that never saw the short one.
    pair.agent.readHello(message1);
    Pair fresh;
    fresh.agent.readHello(message1);
    EXPECT_EQ(pair.agent.writeServerHello({}).message, fresh.agent.writeServerHello({}).message);
}

TEST(NoiseHandshake, EveryFlippedBitOfMessage1IsRefused) {
    Pair reference;
    const Bytes message1 = reference.client.writeHello(toBytes("hello"));
    // With a 5-byte payload the message has 101 bytes, so 808 flips are tried. They include the
    // top bit of the ephemeral key, which X25519 itself ignores; that flip is caught because the
    // handshake hash covers the key as sent.
    for (std::size_t bit = 0; bit < message1.size() * 8; ++bit) {
        Bytes altered = message1;
        // Bit 13, for example, is in byte 1 with mask 0x20.
        altered[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        // A new agent for each flip, because a refused hello leaves the handshake unusable, as the
        // check at the end of the loop shows.
        NoiseHandshake agent(fixedKey(2), fixedPsk());
        bool refused = false;
        try {
            agent.readHello(altered);
        } catch (const NoiseFailure& failure) {
            refused = failure.error() == NoiseError::decryptFailed;
        }
        EXPECT_TRUE(refused) << "bit " << bit;
        EXPECT_EQ(noiseErrorOf([&] { agent.writeServerHello({}); }), NoiseError::badMessage);
    }
}

TEST(NoiseHandshake, WrongAgentKeyPrologueOrPskIsRefused) {
    struct Case {
        const char* what;
        X25519PublicKey agentKey;
        std::string prologue;
        std::uint8_t psk;
        bool refusedByAgent;  // else only the client notices, at message 2
    };
    // Each row changes one input and keeps the others at the values the agent uses, so a refusal
    // has a single cause.
    const Case cases[] = {
        {"other agent key", fixedKey(9).publicKey(), "Kelomar/1", 0x55, true},
        {"other prologue", fixedKey(2).publicKey(), "Kelomar/2", 0x55, true},
        {"other psk", fixedKey(2).publicKey(), "Kelomar/1", 0x66, false},
    };
    for (const Case& c : cases) {
        NoiseInitiator client(fixedKey(1), c.agentKey, fixedPsk(c.psk), std::nullopt, c.prologue);
        NoiseHandshake agent(fixedKey(2), fixedPsk());
        const Bytes message1 = client.writeHello(toBytes("hello"));
        if (c.refusedByAgent) {
            EXPECT_EQ(noiseErrorOf([&] { agent.readHello(message1); }), NoiseError::decryptFailed)
                << c.what;
            continue;
        }
        // A wrong pre-shared key must not fail here: it enters the keys only with the second
        // message, so the client is the one to find out.
        agent.readHello(message1);
        const Bytes message2 = agent.writeServerHello({}).message;
        EXPECT_EQ(noiseErrorOf([&] { client.readServerHello(message2); }),
                  NoiseError::decryptFailed)
            << c.what;
    }
}

TEST(NoiseHandshake, StepsOutOfOrderAreBadMessages) {
    Pair pair;
    EXPECT_EQ(noiseErrorOf([&] { pair.agent.writeServerHello({}); }), NoiseError::badMessage);
    // 48 bytes is a valid reply length, so the refusal comes from the missing hello and not from
    // the size.
    EXPECT_EQ(noiseErrorOf([&] { pair.client.readServerHello(Bytes(48, 0)); }),
              NoiseError::badMessage);
    const Bytes message1 = pair.client.writeHello({});
    EXPECT_EQ(noiseErrorOf([&] { pair.client.writeHello({}); }), NoiseError::badMessage);
    pair.agent.readHello(message1);
    EXPECT_EQ(noiseErrorOf([&] { pair.agent.readHello(message1); }), NoiseError::badMessage);
    const Bytes message2 = pair.agent.writeServerHello({}).message;
    EXPECT_EQ(noiseErrorOf([&] { pair.agent.writeServerHello({}); }), NoiseError::badMessage);
    EXPECT_EQ(noiseErrorOf([&] { pair.client.readServerHello(ByteView(message2).first(47)); }),
              NoiseError::badMessage);
    // The refused 47-byte reply must leave the client's state as it was, or the whole message
    // would fail here.
    pair.client.readServerHello(message2);
}

TEST(NoiseSession, TransportRefusesTamperingReplayAndReordering) {
    struct Case {
        const char* what;
        // Delivers the first two client messages (a, b) to the agent's
        // receiving state; returns the error of the delivery that must fail.
        std::function<void(NoiseCipherState&, const Bytes&, const Bytes&)> deliver;
        NoiseError error;
        // Shows whether the refusal spent a counter value: messages under 16 bytes don't, failed
        // verifications do.
        std::uint64_t counterAfter;
    };
    // In the replay, the first delivery opens at counter 0 and the second is tried at 1, leaving
    // 2. In the swap, b was sealed at 1 but is tried at 0. The truncated message keeps 20 of its
    // 21 bytes, enough to reach verification.
    const Case cases[] = {
        {"replayed",
         [](auto& r, auto& a, auto&) {
             r.decrypt(a, {});
             r.decrypt(a, {});
         },
         NoiseError::decryptFailed, 2},
        {"swapped", [](auto& r, auto&, auto& b) { r.decrypt(b, {}); }, NoiseError::decryptFailed,
         1},
        {"truncated",
         [](auto& r, auto& a, auto&) { r.decrypt(ByteView(a).first(a.size() - 1), {}); },
         NoiseError::decryptFailed, 1},
        {"15 bytes", [](auto& r, auto&, auto&) { r.decrypt(Bytes(15, 0), {}); },
         NoiseError::badMessage, 0},
        {"empty", [](auto& r, auto&, auto&) { r.decrypt(Bytes{}, {}); }, NoiseError::badMessage, 0},
        {"forged 16 bytes", [](auto& r, auto&, auto&) { r.decrypt(Bytes(16, 0), {}); },
         NoiseError::decryptFailed, 1},
    };
    for (const Case& c : cases) {
        // Each case needs its own session, since deliveries move the receiver's counter and the
        // expected values count from zero.
        Established session = establish();
        const Bytes a = session.client.send.encrypt(toBytes("first"), {});
        const Bytes b = session.client.send.encrypt(toBytes("second"), {});
        EXPECT_EQ(noiseErrorOf([&] { c.deliver(session.agent.receive, a, b); }), c.error) << c.what;
        EXPECT_EQ(session.agent.receive.nonce(), c.counterAfter) << c.what;
    }
}

TEST(NoiseSession, LargestChunkFillsOneFramedMessage) {
    Established session = establish();
    // 65519 bytes plus the 16-byte tag is 65535, the longest message Noise allows and the most a
    // 16-bit length can express.
    const Bytes chunk(65'519, 0x42);
    const Bytes sealed = session.agent.send.encrypt(chunk, {});
    EXPECT_EQ(sealed.size(), 65'535u);
    EXPECT_EQ(session.client.receive.decrypt(sealed, {}), chunk);
}

}  // namespace
}  // namespace kelomar
