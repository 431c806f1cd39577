// SPDX-License-Identifier: Apache-2.0
#include "session/sealed_bridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/secret_bytes.h"
#include "pipes/framed_tcp_pipe.h"
#include "support/network/loopback.h"

namespace kelomar {
namespace {

using test::SocketPair;
using test::TestLoop;

// Since 7 and 251 have no common factor, the sequence runs through 251 distinct values before it
// repeats; index 36 gives 252 % 251 = 1. Bytes lost, repeated or swapped therefore show up in a
// comparison, unless the shift is a multiple of 251.
std::uint8_t patternAt(std::size_t index) {
    return static_cast<std::uint8_t>(index * 7 % 251);
}

// `offset` is a position in one endless stream, so slices join up: pattern(0, 1) followed by
// pattern(1, 300) equals pattern(0, 301).
Bytes pattern(std::size_t offset, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = patternAt(offset + i);
    }
    return bytes;
}

// Two states made from the same byte form the two ends of one direction. Noise counts messages in
// the nonce, so both ends must handle them in the same order.
NoiseCipherState cipher(std::uint8_t keyByte) {
    return NoiseCipherState(SecretBytes::copyOf(Bytes(NoiseCipherState::kKeySize, keyByte)));
}

// A bridge between a socket (the test plays its VNC end) and a framed pipe
// whose far end the test plays as the peer, with the peer's keys.
class SealedBridgeTest : public ::testing::Test {
  protected:
    SealedBridgeTest() : plain_(loop_.context()), wire_(loop_.context()) {}

    // Moves the near sockets and the far wire socket away, so it can run once per test, and socket
    // options have to be set before it.
    void start() {
        peer = std::make_shared<FramedTCPPipe>(std::move(wire_.far));
        peer->start([](const TransportEvent&) {});
        auto pipe = std::make_shared<FramedTCPPipe>(std::move(wire_.near));
        pipe->start([](const TransportEvent&) {});
        bridge = std::make_shared<SealedBridge>(std::move(plain_.near), pipe,
                                                NoiseSession{cipher(1), cipher(2)});
        bridge->start([this] { ++firstOpened; }, [this](const BridgeEnd& e) { end = e; });
    }

    // Receives and opens messages at the peer until `size` bytes came.
    Bytes peerReceive(std::size_t size) {
        Bytes plain;
        bool failed = false;
        // Asks for another batch only while bytes are short, so no receive is left pending with
        // references to these locals once enough came. Whole messages are appended, so the result
        // can be longer than `size`; after a transport error it is shorter.
        std::function<void()> next = [&] {
            peer->receiveBatch([&](std::optional<TransportError> error,
                                   std::span<MessagePipe::MessageView> messages) {
                if (error) {
                    failed = true;
                    return;
                }
                for (const MessagePipe::MessageView message : messages) {
                    EXPECT_LE(message.size(), FramedTCPPipe::kMaxMessage);
                    // The plaintext replaces the start of the message, and `opened` leaves out the
                    // authentication tag behind it.
                    const std::size_t opened = peerKeys.receive.decryptInPlace(message, {});
                    plain.insert(plain.end(), message.begin(), message.begin() + opened);
                }
                if (plain.size() < size) {
                    next();
                }
            });
        };
        next();
        loop_.runUntil([&] { return failed || plain.size() >= size; });
        return plain;
    }

    // Declared first, so that the context is destroyed after the sockets, pipe and bridge that use
    // it.
    TestLoop loop_;
    SocketPair plain_;
    SocketPair wire_;
    tcp::socket& vnc = plain_.far;
    std::shared_ptr<FramedTCPPipe> peer;
    // The bridge's two keys in swapped places, so that what one side seals with a key the other
    // opens with the same one.
    NoiseSession peerKeys{cipher(2), cipher(1)};
    std::shared_ptr<SealedBridge> bridge;
    int firstOpened = 0;
    std::optional<BridgeEnd> end;
};

TEST_F(SealedBridgeTest, BytesCrossBothWaysWholeAndInOrder) {
    start();
    // A prime length does not divide evenly into chunks, so a shorter last chunk has to cross as
    // well.
    const Bytes fromVNC = pattern(0, 1'000'003);
    asio::async_write(vnc, asio::buffer(fromVNC),
                      [](const boost::system::error_code&, std::size_t) {});
    EXPECT_EQ(peerReceive(fromVNC.size()), fromVNC);

    // Several sealed messages in one write, an empty one among them.
    std::vector<Bytes> sealed;
    Bytes expected;
    for (const std::size_t size :
         {std::size_t{1}, SealedBridge::kMaxChunk, std::size_t{0}, std::size_t{300}}) {
        // Each message continues the pattern where the last one ended: the offsets are 0, 1,
        // kMaxChunk + 1 and, as the empty message adds nothing, kMaxChunk + 1 again. Messages must
        // go out in the order they are sealed here.
        const Bytes plain = pattern(expected.size(), size);
        expected.insert(expected.end(), plain.begin(), plain.end());
        sealed.push_back(peerKeys.send.encrypt(plain, {}));
    }
    const std::vector<ByteView> batch(sealed.begin(), sealed.end());
    peer->sendBatch(batch,
                    [](std::optional<TransportError> error) { EXPECT_EQ(error, std::nullopt); });
    Bytes atVNC(expected.size());
    bool read = false;
    asio::async_read(vnc, asio::buffer(atVNC),
                     [&](const boost::system::error_code& error, std::size_t) { read = !error; });
    loop_.runUntil([&] { return read; });
    EXPECT_EQ(atVNC, expected);
    // Four messages were opened, but the callback is for the first alone.
    EXPECT_EQ(firstOpened, 1);
    EXPECT_FALSE(end.has_value());
}

TEST_F(SealedBridgeTest, AMessageThatDoesNotOpenEndsTheBridge) {
    start();
    const Bytes good = peerKeys.send.encrypt(pattern(0, 10), {});
    // Long enough for a 16-byte tag and 24 bytes of ciphertext, so it has the shape of a sealed
    // message.
    const Bytes forged(40, 0x22);
    const ByteView batch[] = {good, forged};
    peer->sendBatch(batch, [](std::optional<TransportError>) {});
    loop_.runUntil([&] { return end.has_value(); });
    ASSERT_TRUE(std::holds_alternative<BridgeFailure>(*end));
    EXPECT_EQ(std::get<NoiseError>(std::get<BridgeFailure>(*end)), NoiseError::decryptFailed);
    // The good message ahead of the forged one is still opened, though both came in one batch.
    EXPECT_EQ(firstOpened, 1);
}

// While the peer reads nothing, the bridge stops reading the socket: what the
// VNC end manages to write stays within the sockets' buffers and the
// bridge's own, however much it offers; then all of it arrives intact.
TEST_F(SealedBridgeTest, APeerThatDoesNotReadHoldsTheSourceBack) {
    for (tcp::socket* socket : {&vnc, &plain_.near, &wire_.near, &wire_.far}) {
        socket->set_option(asio::socket_base::send_buffer_size(64 * 1024));
        socket->set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    }
    start();

    // Sixteen times the 4 MiB allowed below, so a bridge that went on reading would clearly pass
    // the limit.
    constexpr std::size_t kOffered = 64 * 1024 * 1024;
    const Bytes block = pattern(0, 251 * 1024);  // the pattern repeats every 251 bytes
    std::size_t written = 0;
    bool writing = false;
    bool keepWriting = true;
    std::function<void()> writeMore = [&] {
        writing = true;
        // After 300,000 bytes this is 300,000 - 257,024 = 42,976. The block holds 1024 whole
        // periods, so starting it again leaves no seam.
        const std::size_t at = written % block.size();  // the stream stays one pattern
        vnc.async_write_some(asio::buffer(block.data() + at, block.size() - at),
                             [&](const boost::system::error_code& error, std::size_t size) {
                                 writing = false;
                                 written += size;
                                 if (!error && keepWriting && written < kOffered) {
                                     writeMore();
                                 }
                             });
    };
    writeMore();
    // Until three rounds in a row move nothing.
    for (int still = 0; still < 3;) {
        const std::size_t before = written;
        loop_.drain();
        still = written == before ? still + 1 : 0;
    }
    EXPECT_GT(written, 0u);
    // Four buffers lie on the way, a send and a receive buffer for each connection: 256 KiB as
    // set, or 512 KiB where Linux doubles the sizes. The rest is room for the bridge's own.
    EXPECT_LT(written, 4u * 1024 * 1024);

    // Reading at the peer frees the pending write, which would otherwise start the next one and go
    // on towards kOffered.
    keepWriting = false;
    Bytes received = peerReceive(written);
    // The write in flight may finish after `written` was passed above and raise it, hence the
    // second receive. Its handler also refers to locals of this test, so it must have run before
    // they go.
    loop_.runUntil([&] { return !writing; });
    if (received.size() < written) {
        const Bytes rest = peerReceive(written - received.size());
        received.insert(received.end(), rest.begin(), rest.end());
    }
    EXPECT_TRUE(received == pattern(0, written)) << received.size() << " of " << written;
}

}  // namespace
}  // namespace kelomar
