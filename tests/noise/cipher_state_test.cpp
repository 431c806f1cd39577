// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sodium.h>

#include "common/localization.h"
#include "noise/noise_cipher_state.h"
#include "noise/noise_error.h"
#include "noise/noise_failure.h"
#include "support/network/hex.h"

namespace kelomar {
namespace {

// Checks how a cipher state seals, opens and counts messages: against libsodium called directly,
// between pairs of states, and at the counter's upper limit. The states with a key come from this
// helper, which repeats one fill byte, so two states made with the same fill share a key and both
// start at counter zero. Each state keeps its own counter, so a receiver must open messages in the
// order they were sealed unless setNonce moves it. The last test covers the error descriptions and
// the lookup that translates them.
NoiseCipherState keyed(std::uint8_t fill = 7) {
    SecretBytes key(NoiseCipherState::kKeySize);
    std::fill(key.data(), key.data() + key.size(), fill);
    return NoiseCipherState(std::move(key));
}

using test::noiseErrorOf;

// Peers seal with other libraries: messages must be libsodium's IETF
// ChaCha20-Poly1305 byte for byte, and open both ways, whatever their size.
TEST(NoiseCipherState, MessagesAreLibsodiumsIetfChaChaPolyBothWays) {
    std::array<std::uint8_t, NoiseCipherState::kKeySize> key;
    key.fill(7);  // as keyed()
    // Eight different bytes, so a nonce with swapped or dropped counter bytes can't match by
    // chance.
    constexpr std::uint64_t kCounter = 0x0102030405060708;
    const Bytes ad = toBytes("associated");
    // Zero bytes leaves only the tag, 63 and 64 sit on either side of ChaCha20's 64-byte block
    // edge, and 65519 plus the 16-byte tag makes 65535.
    for (const std::size_t size : {0, 1, 63, 64, 65519}) {
        Bytes plaintext(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The cast wraps at 256: bytes 0, 1 and 9 are 5, 36 and 28. As 31 is odd, the pattern
            // repeats only after 256 bytes, so misplaced 64-byte blocks would show.
            plaintext[i] = static_cast<std::uint8_t>(i * 31 + 5);
        }
        NoiseCipherState sealer = keyed();
        sealer.setNonce(kCounter);
        NoiseCipherState opener = keyed();
        opener.setNonce(kCounter);
        // A third state supplies the nonce because nextNonce advances the counter; taking it from
        // the sealer would leave that one ahead.
        NoiseCipherState counter = keyed();
        counter.setNonce(kCounter);
        const NoiseCipherState::Nonce nonce = counter.nextNonce();

        const Bytes ours = sealer.encrypt(plaintext, ad);
        Bytes theirs(size + NoiseCipherState::kTagSize);
        crypto_aead_chacha20poly1305_ietf_encrypt(theirs.data(), nullptr, plaintext.data(), size,
                                                  ad.data(), ad.size(), nullptr, nonce.data(),
                                                  key.data());
        EXPECT_EQ(ours, theirs) << size << " bytes";
        EXPECT_EQ(opener.decrypt(theirs, ad), plaintext) << size << " bytes";
        Bytes opened(size);
        EXPECT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), nullptr, nullptr,
                                                            ours.data(), ours.size(), ad.data(),
                                                            ad.size(), nonce.data(), key.data()),
                  0)
            << size << " bytes";
        EXPECT_EQ(opened, plaintext);
    }
}

TEST(NoiseCipherState, NonceIsFourZeroBytesThenLittleEndianCounter) {
    NoiseCipherState cipher = keyed();
    cipher.setNonce(1);
    EXPECT_EQ(test::toHex(cipher.nextNonce()), "000000000100000000000000");
    cipher.setNonce(0x0102030405060708);
    EXPECT_EQ(test::toHex(cipher.nextNonce()), "000000000807060504030201");
    // nextNonce returns the nonce for the current value and then adds one, so the counter went
    // from ...08 to ...09.
    EXPECT_EQ(cipher.nonce(), 0x0102030405060709u);
}

TEST(NoiseCipherState, WithoutKeyDataPassesThroughAndCounterStays) {
    NoiseCipherState cipher;
    cipher.setNonce(5);
    const Bytes data = toBytes("plain");
    EXPECT_EQ(cipher.encrypt(data, {}), data);
    EXPECT_EQ(cipher.decrypt(data, {}), data);
    EXPECT_EQ(cipher.nonce(), 5u);
}

TEST(NoiseCipherState, SealsAndOpensInOrderWithTheAssociatedData) {
    NoiseCipherState sender = keyed();
    NoiseCipherState receiver = keyed();
    const Bytes ad = toBytes("ad");
    const Bytes empty = sender.encrypt({}, ad);
    EXPECT_EQ(empty.size(), 16u);
    const Bytes hello = sender.encrypt(toBytes("hello"), ad);
    EXPECT_EQ(hello.size(), 5u + 16u);
    // Opening follows sealing order: the empty message used counter 0 and "hello" counter 1.
    EXPECT_TRUE(receiver.decrypt(empty, ad).empty());
    EXPECT_EQ(toString(receiver.decrypt(hello, ad)), "hello");
    EXPECT_EQ(sender.nonce(), 2u);
    EXPECT_EQ(receiver.nonce(), 2u);
}

TEST(NoiseCipherState, InPlaceFormsMatchTheAllocatingOnes) {
    NoiseCipherState a = keyed();
    NoiseCipherState b = keyed();
    const Bytes plaintext = toBytes("a chunk of the stream");
    // The 21 bytes of text are sealed over themselves, so the buffer needs 16 more for the tag, 37
    // in all.
    Bytes buffer(plaintext.size() + NoiseCipherState::kTagSize);
    std::copy(plaintext.begin(), plaintext.end(), buffer.begin());
    const std::size_t sealed = a.encryptInto(ByteView(buffer).first(plaintext.size()), {}, buffer);
    EXPECT_EQ(sealed, buffer.size());
    EXPECT_EQ(buffer, b.encrypt(plaintext, {}));

    NoiseCipherState opener = keyed();
    const std::size_t opened = opener.decryptInPlace(buffer, {});
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + opened), plaintext);
}

TEST(NoiseCipherState, ShortMessageIsBadAndLeavesTheCounter) {
    NoiseCipherState cipher = keyed();
    // One byte less than a tag, so it is refused before a counter value is spent.
    const Bytes fifteen(15, 0);
    EXPECT_EQ(noiseErrorOf([&] { cipher.decrypt(fifteen, {}); }), NoiseError::badMessage);
    EXPECT_EQ(cipher.nonce(), 0u);
}

TEST(NoiseCipherState, ForgedMessageFailsAndConsumesTheCounter) {
    NoiseCipherState cipher = keyed();
    // Exactly one tag long, so it passes the length check and fails at verification, which does
    // spend a counter value.
    const Bytes forged(16, 0xAB);
    EXPECT_EQ(noiseErrorOf([&] { cipher.decrypt(forged, {}); }), NoiseError::decryptFailed);
    EXPECT_EQ(cipher.nonce(), 1u);
}

TEST(NoiseCipherState, WrongKeyOrAssociatedDataFails) {
    NoiseCipherState sender = keyed(1);
    const Bytes sealed = sender.encrypt(toBytes("x"), toBytes("ad"));
    NoiseCipherState otherKey = keyed(2);
    EXPECT_EQ(noiseErrorOf([&] { otherKey.decrypt(sealed, toBytes("ad")); }),
              NoiseError::decryptFailed);
    // A fresh receiver at counter 0, as the failed attempt above moved the other one on; only the
    // associated data differs here.
    NoiseCipherState otherAd = keyed(1);
    EXPECT_EQ(noiseErrorOf([&] { otherAd.decrypt(sealed, toBytes("da")); }),
              NoiseError::decryptFailed);
}

TEST(NoiseCipherState, LastCounterValueSealsThenTheStateIsExhausted) {
    NoiseCipherState sender = keyed();
    sender.setNonce(NoiseCipherState::kMaxNonce - 1);
    const Bytes last = sender.encrypt(toBytes("last"), {});
    EXPECT_EQ(sender.nonce(), NoiseCipherState::kMaxNonce);
    EXPECT_EQ(noiseErrorOf([&] { sender.encrypt(toBytes("one more"), {}); }),
              NoiseError::nonceExhausted);
    EXPECT_EQ(sender.nonce(), NoiseCipherState::kMaxNonce);

    NoiseCipherState receiver = keyed();
    receiver.setNonce(NoiseCipherState::kMaxNonce - 1);
    EXPECT_EQ(toString(receiver.decrypt(last, {})), "last");
    // The receiver has reached the limit too, but opening there reports decryptFailed, not the
    // nonceExhausted that sealing gives.
    EXPECT_EQ(noiseErrorOf([&] { receiver.decrypt(last, {}); }), NoiseError::decryptFailed);
}

TEST(NoiseError, DescriptionsGoThroughTheLocalizationLookup) {
    EXPECT_EQ(description(NoiseError::badMessage), "Mensaje cifrado inválido.");
    EXPECT_EQ(description(NoiseError::decryptFailed),
              "No se pudo verificar el equipo. Vuelve a emparejarlo.");
    EXPECT_EQ(description(NoiseError::nonceExhausted), "La sesión cifrada caducó.");

    setLocalizationLookup([](std::string_view literal) {
        return literal == "La sesión cifrada caducó." ? "The encrypted session expired."
                                                      : std::string(literal);
    });
    EXPECT_EQ(description(NoiseError::nonceExhausted), "The encrypted session expired.");
    // The lookup outlives the test that sets it, so it is cleared to give later tests the original
    // texts.
    setLocalizationLookup(nullptr);
}

}  // namespace
}  // namespace kelomar
