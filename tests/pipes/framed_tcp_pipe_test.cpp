// SPDX-License-Identifier: Apache-2.0
#include "pipes/framed_tcp_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "support/network/loopback.h"

namespace kelomar {
namespace {

using test::SocketPair;
using test::TestLoop;
using Kind = TransportError::Kind;

// A pipe on one end of a loopback connection; the test plays the peer with a
// plain socket on the other end.
class FramedTCPPipeTest : public ::testing::Test {
  protected:
    // Waits for the first event before a test body runs, so events already holds what start
    // reported and a test that compares the whole list has to include it.
    FramedTCPPipeTest() : sockets_(loop_.context()), peer(std::move(sockets_.far)) {
        pipe = std::make_shared<FramedTCPPipe>(std::move(sockets_.near));
        pipe->start([this](const TransportEvent& event) { events.push_back(event); });
        loop_.runUntil([&] { return !events.empty(); });
    }

    // Asks for one message and runs the loop until it has come. If the loop returns without one,
    // the caller gets a closed error and an empty message, so the test fails on its comparison.
    MessagePipe::Received receiveOne() {
        std::optional<MessagePipe::Received> received;
        pipe->receive([&](MessagePipe::Received r) { received = std::move(r); });
        loop_.runUntil([&] { return received.has_value(); });
        return received.value_or(MessagePipe::Received{TransportError(Kind::closed), {}});
    }

    // Blocks until count bytes have come, and the loop does not run meanwhile. The pipe must
    // therefore have finished sending before this is called, or the read would wait for bytes that
    // nobody writes.
    Bytes peerRead(std::size_t count) {
        Bytes bytes(count);
        asio::read(peer, asio::buffer(bytes));
        return bytes;
    }

    void peerWrite(const Bytes& bytes) { asio::write(peer, asio::buffer(bytes)); }

    // Sends through the pipe and runs until the completion has run.
    std::optional<TransportError> sendOne(Bytes message) {
        // The outer optional tells whether the completion has run, the inner one whether it
        // carried an error. A single optional could not tell a success from a completion still to
        // come.
        std::optional<std::optional<TransportError>> result;
        pipe->send(std::move(message), [&](std::optional<TransportError> e) { result = e; });
        loop_.runUntil([&] { return result.has_value(); });
        return result.value_or(TransportError(Kind::closed));
    }

    // Declared first because the sockets are built on its context. Members are destroyed in
    // reverse order, so the loop outlives the pipe and both sockets.
    TestLoop loop_;
    SocketPair sockets_;
    tcp::socket peer;
    std::shared_ptr<FramedTCPPipe> pipe;
    std::vector<TransportEvent> events;
};

// Builds the expected wire form: the high byte of the size, the low byte, then size copies of
// fill. A size of 300 gives 0x01 0x2C, as 300 is 1 * 256 + 44. The size must fit in 16 bits, since
// the casts drop anything above.
Bytes frame(std::size_t size, std::uint8_t fill) {
    Bytes bytes{static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    bytes.resize(2 + size, fill);
    return bytes;
}

TEST_F(FramedTCPPipeTest, StartReportsReadyOnly) {
    EXPECT_EQ(events, std::vector<TransportEvent>{TransportEvent::ready()});
}

TEST_F(FramedTCPPipeTest, MessagesTravelBehindATwoByteBigEndianLength) {
    struct Case {
        std::size_t size;
        std::uint8_t high, low;
    };
    // The sizes are the two ends of the 16-bit range and one value whose two length bytes differ,
    // which would expose a swapped byte order.
    for (const Case c : {Case{0, 0x00, 0x00}, Case{300, 0x01, 0x2C}, Case{65'535, 0xFF, 0xFF}}) {
        const Bytes message(c.size, 0x5A);
        EXPECT_EQ(sendOne(message), std::nullopt);
        const Bytes onWire = peerRead(2 + c.size);
        EXPECT_EQ(onWire[0], c.high) << c.size;
        EXPECT_EQ(onWire[1], c.low) << c.size;
        EXPECT_EQ(Bytes(onWire.begin() + 2, onWire.end()), message);

        // The same bytes go back to the pipe, so reading is checked against the format just
        // verified for writing.
        peerWrite(onWire);
        const MessagePipe::Received received = receiveOne();
        EXPECT_EQ(received.error, std::nullopt);
        EXPECT_EQ(received.message, message) << c.size;
    }
}

TEST_F(FramedTCPPipeTest, MessagesArriveWholeHoweverTheStreamIsCut) {
    Bytes stream = frame(3, 'a');
    const Bytes second = frame(5, 'b');
    stream.insert(stream.end(), second.begin(), second.end());
    peerWrite(stream);  // two frames in one segment
    EXPECT_EQ(receiveOne().message, Bytes(3, 'a'));
    // The second frame may have been read from the socket along with the first, so the pipe has to
    // keep it for this call.
    EXPECT_EQ(receiveOne().message, Bytes(5, 'b'));

    // One frame trickling in a byte at a time.
    std::optional<MessagePipe::Received> received;
    pipe->receive([&](MessagePipe::Received r) { received = std::move(r); });
    const Bytes trickle = frame(4, 'c');
    for (std::uint8_t byte : trickle) {
        // Runs before each write, so it covers zero to five of the six bytes: neither a partial
        // length nor a partial body may complete the receive.
        EXPECT_FALSE(received.has_value());
        peerWrite({byte});
        loop_.drain();
    }
    loop_.runUntil([&] { return received.has_value(); });
    EXPECT_EQ(received->message, Bytes(4, 'c'));
}

// Frames the peer wrote before the receive are handed out in one batch, and
// the start of a frame only once the rest of it has come, however the stream
// is cut: here in pieces that straddle frames and the pipe's buffer alike.
TEST_F(FramedTCPPipeTest, BatchesHoldEveryWholeFrameInOrder) {
    const std::vector<std::size_t> sizes = {3, 0, 65'535, 1, 65'535, 65'535, 17, 65'535, 2};
    Bytes stream;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Each frame has its own letter, so a lost, repeated or misplaced message shows in the
        // comparison at the end.
        const Bytes more = frame(sizes[i], static_cast<std::uint8_t>('a' + i));
        stream.insert(stream.end(), more.begin(), more.end());
    }
    std::vector<Bytes> received;
    std::size_t batches = 0;
    // The handler calls next again to ask for the following batch, so next must outlive the loop
    // runs below.
    std::function<void()> next = [&] {
        pipe->receiveBatch(
            [&](std::optional<TransportError> error, std::span<MessagePipe::MessageView> messages) {
                ASSERT_EQ(error, std::nullopt);
                ASSERT_FALSE(messages.empty());
                ++batches;
                for (const MessagePipe::MessageView message : messages) {
                    // A view does not own its bytes, so they are copied before the next batch is
                    // requested.
                    received.emplace_back(message.begin(), message.end());
                }
                next();
            });
    };
    // The first two frames take 5 and 2 bytes. The other 5 of these 12 are the third frame's
    // length and the first 3 bytes of its body.
    peerWrite(Bytes(stream.begin(), stream.begin() + 12));  // two frames, a third begun
    next();
    loop_.runUntil([&] { return received.size() == 2; });
    // Gives the pipe a chance to call back wrongly for the unfinished third frame; the batch count
    // must still be 1.
    loop_.drain();
    EXPECT_EQ(batches, 1u);
    EXPECT_EQ(received.size(), 2u);

    // The remaining 262,169 bytes may not fit in the socket buffers. A blocking write could then
    // wait forever, because the pipe reads only while this same thread runs the loop.
    asio::async_write(peer, asio::buffer(stream.data() + 12, stream.size() - 12),
                      [](const boost::system::error_code&, std::size_t) {});
    loop_.runUntil([&] { return received.size() == sizes.size(); });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(received[i], Bytes(sizes[i], static_cast<std::uint8_t>('a' + i))) << i;
    }
}

TEST_F(FramedTCPPipeTest, ABatchGoesOutAsFramesInOrderWithOneCompletion) {
    const Bytes first(5, 'x');
    const Bytes second;
    const Bytes third(65'535, 'z');
    // The views point at the three local messages, which stay alive until the completion has run.
    // The empty one must still go out as a frame of two zero bytes.
    const ByteView batch[] = {first, second, third};
    int completions = 0;
    pipe->sendBatch(batch, [&](std::optional<TransportError> error) {
        EXPECT_EQ(error, std::nullopt);
        ++completions;
    });
    loop_.runUntil([&] { return completions == 1; });
    Bytes expected = frame(5, 'x');
    for (const Bytes& more : {frame(0, 0), frame(65'535, 'z')}) {
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(peerRead(expected.size()), expected);
    // A second completion would have its chance to run here, before the count is checked again.
    loop_.drain();
    EXPECT_EQ(completions, 1);

    // One message too big refuses the whole batch.
    const Bytes tooBig(65'536, 1);
    const ByteView refused[] = {first, tooBig};
    std::optional<TransportError> error;
    pipe->sendBatch(refused, [&](std::optional<TransportError> e) { error = e; });
    loop_.runUntil([&] { return error.has_value(); });
    EXPECT_EQ(error->kind(), Kind::failed);
    EXPECT_EQ(sendOne(Bytes(2, 7)), std::nullopt);
    // Had the first message of the refused batch been sent, these four bytes would begin with its
    // length of 5 rather than 2.
    EXPECT_EQ(peerRead(4), frame(2, 7));
}

TEST_F(FramedTCPPipeTest, OverlappingSendsGoOutInOrderAndCompleteOnce) {
    std::vector<int> completed;
    // The sends are queued without running the loop, so they overlap. Sizes grow from 0 to 19,000
    // bytes, and each message has its own fill, which makes a swap or a mix of two messages
    // visible.
    for (int i = 0; i < 20; ++i) {
        pipe->send(Bytes(1000 * i, static_cast<std::uint8_t>(i)),
                   [&completed, i](std::optional<TransportError> error) {
                       EXPECT_EQ(error, std::nullopt);
                       completed.push_back(i);
                   });
    }
    loop_.runUntil([&] { return completed.size() == 20; });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(completed[i], i);
        EXPECT_EQ(peerRead(2 + 1000 * i), frame(1000 * i, static_cast<std::uint8_t>(i)));
    }
}

TEST_F(FramedTCPPipeTest, OversizedMessageIsRefusedNotTruncated) {
    // One byte over the limit: 65,536 is 0x10000, whose low 16 bits are zero, so a truncated
    // length would announce an empty message.
    const std::optional<TransportError> error = sendOne(Bytes(65'536, 1));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::failed);
    // A refusal concerns only that message; the pipe must go on sending.
    EXPECT_EQ(sendOne(Bytes(2, 7)), std::nullopt);
    EXPECT_EQ(peerRead(4), frame(2, 7));  // nothing of the refused message went out
}

TEST_F(FramedTCPPipeTest, CloseReportsClosedOnceAndFailsWhatIsPending) {
    std::optional<MessagePipe::Received> received;
    pipe->receive([&](MessagePipe::Received r) {
        EXPECT_FALSE(received.has_value());
        received = std::move(r);
    });
    pipe->close();
    // The second close must add nothing: the event list below holds a single failure.
    pipe->close();
    std::optional<TransportError> sendError;
    // A send made after the close still gets its completion, with the closed error, so a caller
    // waiting for it is not left hanging.
    pipe->send(Bytes(1, 1), [&](std::optional<TransportError> e) { sendError = e; });
    loop_.runUntil([&] { return received.has_value() && sendError.has_value(); });
    loop_.drain();
    EXPECT_EQ(received->error, TransportError(Kind::closed));
    EXPECT_EQ(sendError, TransportError(Kind::closed));
    EXPECT_EQ(events,
              (std::vector<TransportEvent>{TransportEvent::ready(),
                                           TransportEvent::failed(TransportError(Kind::closed))}));
}

TEST_F(FramedTCPPipeTest, ReleasedPipeDropsItsPendingReceive) {
    bool called = false;
    pipe->receive([&](MessagePipe::Received) { called = true; });
    // Drops the test's reference while a receive is pending. The frame written next would complete
    // that receive if the pipe were still delivering.
    pipe.reset();
    peerWrite(frame(1, 1));
    loop_.drain();
    EXPECT_FALSE(called);
}

// The peer ends the connection after every possible number of bytes of a
// three-frame stream, by closing or by resetting it: the pipe delivers each
// complete frame, then fails exactly one receive, and never calls twice.
TEST_F(FramedTCPPipeTest, PeerEndingAfterAnyByteFailsTheNextReceiveOnce) {
    Bytes stream = frame(3, 'a');
    for (const Bytes& more : {frame(0, 0), frame(2, 'b')}) {
        stream.insert(stream.end(), more.begin(), more.end());
    }
    // Offsets just past each frame: 5, then 2 more for the empty one, then 4 more. A cut at 6 lies
    // inside the second length, so one frame is expected.
    const std::size_t frameEnds[] = {5, 7, 11};
    for (bool reset : {false, true}) {
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            TestLoop loop;
            SocketPair sockets(loop.context());
            auto cutPipe = std::make_shared<FramedTCPPipe>(std::move(sockets.near));
            cutPipe->start([](const TransportEvent&) {});
            asio::write(sockets.far, asio::buffer(stream.data(), cut));
            if (reset) {
                // A linger time of zero makes close reset the connection instead of ending it in
                // the normal way.
                sockets.far.set_option(asio::socket_base::linger(true, 0));
            }
            sockets.far.close();

            std::size_t expected = 0;
            while (expected < 3 && frameEnds[expected] <= cut) {
                ++expected;
            }
            std::size_t delivered = 0;
            std::optional<TransportError> failure;
            std::function<void()> next = [&] {
                cutPipe->receive([&](MessagePipe::Received r) {
                    // After a failure next is not called again, so any further call would be a
                    // repeat for a receive that has already failed.
                    ASSERT_FALSE(failure.has_value()) << "called after failing";
                    if (r.error) {
                        failure = r.error;
                        return;
                    }
                    ++delivered;
                    next();
                });
            };
            next();
            loop.runUntil([&] { return failure.has_value(); });
            loop.drain();
            EXPECT_EQ(delivered, expected) << "cut " << cut << " reset " << reset;
            ASSERT_TRUE(failure.has_value());
            if (!reset) {
                // An orderly end counts as closed even in the middle of a frame. After a reset
                // either kind is accepted.
                EXPECT_EQ(*failure, TransportError(Kind::closed)) << "cut " << cut;
            } else {
                EXPECT_TRUE(failure->kind() == Kind::failed || failure->kind() == Kind::closed);
            }
        }
    }
}

TEST_F(FramedTCPPipeTest, SendsAfterThePeerResetFailEachOnce) {
    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
    std::vector<std::optional<TransportError>> results;
    // The first sends may succeed before the reset is noticed, so only the last result must be an
    // error, while the count shows that each send completed once.
    for (int i = 0; i < 50; ++i) {
        pipe->send(Bytes(60'000, 1),
                   [&](std::optional<TransportError> e) { results.push_back(e); });
    }
    loop_.runUntil([&] { return results.size() == 50; });
    loop_.drain();
    EXPECT_EQ(results.size(), 50u);
    EXPECT_TRUE(results.back().has_value());
    EXPECT_EQ(results.back()->kind(), Kind::failed);
    EXPECT_NE(results.back()->description().find("No se pudo conectar: "), std::string::npos);
}

}  // namespace
}  // namespace kelomar
