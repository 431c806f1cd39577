// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "noise/noise_error.h"
#include "noise/noise_session.h"
#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "pipes/transport_error.h"

namespace kelomar {

// Why a bridge ended other than by either end closing: the pipe failed, or a
// message could not be sealed or opened.
using BridgeFailure = std::variant<TransportError, NoiseError>;

// Which end of a bridge closed.
enum class BridgeSide { socket, pipe };

// How a bridge ended by itself: one end closed (a socket failure counts as
// its closing), or the pipe or the keys failed.
using BridgeEnd = std::variant<BridgeSide, BridgeFailure>;

// The tunnel itself, the same on both ends of a session: carries a plain TCP
// byte stream (the local VNC server on the agent, a VNC viewer on the client)
// through an encrypted message pipe.
//
// Socket to pipe: one read (a scatter read) fills up to kChunksPerRead chunks
// of kMaxChunk bytes; each chunk is sealed where it lies, as one message, and
// all of them go to the pipe as one batch. Pipe to socket: every message the
// pipe has received whole is opened where the pipe holds it, and all of them
// are written to the socket as one gather write. The chunks are the bridge's
// own, taken once at start and reused for every read: nothing is allocated
// or cleared per chunk.
//
// Each direction keeps one operation in flight (read, then send; receive,
// then write), which gives back-pressure both ways, bounds what a session
// holds whatever pace either end keeps, and keeps the Noise counters in wire
// order. Whatever ends one direction ends the bridge: both the socket and the
// pipe are closed.
//
// Threading: the socket and the pipe must share one executor; call start and
// stop there, where every handler runs too.
// Lifetime: owned through std::shared_ptr by its session. Pipe handlers hold
// the bridge weakly, since it holds the pipe; the chunks of a send in flight
// are held by its completion, so they outlive the bridge if they must. A
// write to the socket holds the bridge (and with it the pipe, whose buffer
// it writes from) until it completes, which closing the socket makes happen
// at once.
class SealedBridge : public std::enable_shared_from_this<SealedBridge> {
  public:
    // Largest plaintext per message: sealed, it fills at most one framed
    // message (65,535 bytes).
    static constexpr std::size_t kMaxChunk = 65'519;
    // Chunks one socket read may fill. Two keep a streaming session's
    // buffers (these and the pipe's) near 256 KiB.
    static constexpr std::size_t kChunksPerRead = 2;

    using EndHandler = std::function<void(const BridgeEnd& end)>;

    // `keys` are the session's transport keys, fresh from the handshake.
    SealedBridge(tcp::socket socket, std::shared_ptr<MessagePipe> pipe, NoiseSession keys);

    // Starts both directions. `onFirstOpened`, when given, runs once, when
    // the first message from the pipe has opened: the peer then holds the
    // session's keys. `onEnd` runs once, when the bridge ends by itself.
    // Call once.
    void start(std::function<void()> onFirstOpened, EndHandler onEnd);
    // Closes both ends without calling `onEnd`. Idempotent.
    void stop();

  private:
    void readSocket();
    void onSocketRead(const boost::system::error_code& error, std::size_t size);
    void receiveMessage();
    void onMessages(std::optional<TransportError> error,
                    std::span<MessagePipe::MessageView> messages);
    void finish(const BridgeEnd& end);

    static constexpr std::size_t kSealedChunk = kMaxChunk + NoiseCipherState::kTagSize;

    std::uint8_t* chunk(std::size_t index) const { return &chunks_[index * kSealedChunk]; }

    // kChunksPerRead chunks, each with room for its tag.
    std::shared_ptr<std::uint8_t[]> chunks_;
    std::array<ByteView, kChunksPerRead> sealed_;  // the messages of the send in flight
    std::vector<asio::const_buffer> opened_;       // the plaintexts of the write in flight
    std::shared_ptr<MessagePipe> pipe_;
    NoiseSession keys_;
    std::function<void()> onFirstOpened_;
    EndHandler onEnd_;
    bool ended_ = false;
    tcp::socket socket_;
};

}  // namespace kelomar
