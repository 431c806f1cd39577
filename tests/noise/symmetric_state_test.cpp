// SPDX-License-Identifier: Apache-2.0
#include "noise/symmetric_state.h"

#include <gtest/gtest.h>

#include <string>

#include "noise/noise_failure.h"
#include "support/network/hex.h"

namespace kelomar {
namespace {

using test::fromHex;
using test::toHex;

// Checks the Noise symmetric state against fixed hashes, an RFC 5869 output and a second state
// that plays the other side. The later tests build a state from a short name, mix in a key and
// then watch what later steps depend on: the running handshake hash, the cipher's nonce and the
// cipher pair that split derives. Two states stay in step only when both take the same steps in
// the same order, so the round-trip test mirrors each sender call on the receiver.
TEST(SymmetricState, ProtocolNameUpTo32BytesIsZeroPaddedLongerIsHashed) {
    struct Case {
        std::string name;
        std::string h;
    };
    const Case cases[] = {
        {"", std::string(64, '0')},
        {"Noise", "4e6f697365" + std::string(54, '0')},
        {std::string(32, 'a'), "6161616161616161616161616161616161616161616161616161616161616161"},
        {std::string(33, 'a'), "852785c805c77e71a22340a54e9d95933ed49121e7d2bf3c2d358854bc1359ea"},
        {"Noise_IKpsk2_25519_ChaChaPoly_SHA256",
         "7c14c33133d31d72a4e515f79faf585846fa0c2f83a943eccc066c644cdac8c4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toHex(SymmetricState(c.name).handshakeHash()), c.h) << c.name;
    }
}

// With ck all zero the Noise HKDF is RFC 5869 HKDF with an empty salt and
// empty info (HMAC pads short keys with zeros), so RFC 5869 test case 3 holds.
TEST(SymmetricState, HkdfMatchesRfc5869WithEmptySaltAndInfo) {
    const SymmetricState state("");
    const std::vector<SecretBytes> out = state.hkdf(Bytes(22, 0x0b), 2);
    ASSERT_EQ(out.size(), 2u);
    // The RFC output is 42 bytes long: the whole 32-byte first block, then the first 10 bytes, or
    // 20 hex digits, of the second.
    EXPECT_EQ(toHex(out[0]) + toHex(out[1]).substr(0, 20),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
              "9d201395faa4b61a96c8");
    // HKDF numbers its blocks with a single byte that starts at 1, so 0 and 256 are the counts
    // just outside the range.
    EXPECT_THROW(state.hkdf({}, 0), std::invalid_argument);
    EXPECT_THROW(state.hkdf({}, 256), std::invalid_argument);
}

TEST(SymmetricState, InstallingAKeyRestartsTheCounter) {
    SymmetricState state("test");
    state.mixKey(toBytes("first"));
    state.encryptAndHash(toBytes("uses nonce 0"));
    // The counter must have moved first, or the zero expected after the next key would prove
    // nothing.
    ASSERT_EQ(state.cipher().nonce(), 1u);
    state.mixKey(toBytes("second"));
    EXPECT_EQ(state.cipher().nonce(), 0u);
    state.encryptAndHash(toBytes("uses nonce 0"));
    state.mixKeyAndHash(toBytes("third"));
    EXPECT_EQ(state.cipher().nonce(), 0u);
    EXPECT_TRUE(state.cipher().hasKey());
}

TEST(SymmetricState, EncryptAndHashIsUndoneByTheSameStateOnTheOtherSide) {
    SymmetricState sender("test");
    SymmetricState receiver("test");
    const Bytes plain = toBytes("payload");
    // Without a key the payload is hashed in clear; with one it is sealed.
    const Bytes clear = sender.encryptAndHash(plain);
    EXPECT_EQ(clear, plain);
    EXPECT_EQ(receiver.decryptAndHash(clear), plain);
    sender.mixKey(toBytes("k"));
    receiver.mixKey(toBytes("k"));
    const Bytes sealed = sender.encryptAndHash(plain);
    // Sealing adds a 16-byte authentication tag, so the 7-byte payload becomes 23 bytes.
    EXPECT_EQ(sealed.size(), plain.size() + 16);
    EXPECT_EQ(receiver.decryptAndHash(sealed), plain);
    EXPECT_EQ(sender.handshakeHash(), receiver.handshakeHash());
}

TEST(SymmetricState, FailedDecryptLeavesTheHashUnchanged) {
    SymmetricState state("test");
    state.mixKey(toBytes("k"));
    const SymmetricState::Hash before = state.handshakeHash();
    // Twenty bytes are enough for a 16-byte tag and 4 bytes of ciphertext, so it is the
    // authentication that fails.
    EXPECT_EQ(test::noiseErrorOf([&] { state.decryptAndHash(Bytes(20, 1)); }),
              NoiseError::decryptFailed);
    EXPECT_EQ(state.handshakeHash(), before);
}

TEST(SymmetricState, SplitTwiceGivesTheSamePair) {
    SymmetricState state("test");
    state.mixKey(toBytes("k"));
    auto [a1, b1] = state.split();
    auto [a2, b2] = state.split();
    const Bytes plain = toBytes("same");
    EXPECT_EQ(a1.encrypt(plain, {}), a2.encrypt(plain, {}));
    EXPECT_EQ(b1.encrypt(plain, {}), b2.encrypt(plain, {}));
    // A fresh pair has encrypted nothing yet, so both ciphers start at the same nonce and a
    // difference can only come from their keys.
    auto [first, second] = state.split();
    EXPECT_NE(first.encrypt(plain, {}), second.encrypt(plain, {}));
}

}  // namespace
}  // namespace kelomar
