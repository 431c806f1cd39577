#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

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
// through an encrypted message pipe. Bytes read from the socket are sealed
// and sent, one message per read of at most kMaxChunk bytes; each message
// received is opened and written to the socket.
//
// Each direction keeps one operation in flight (read, then send; receive,
// then write), which gives back-pressure both ways and keeps the Noise
// counters in wire order. Whatever ends one direction ends the bridge: both
// the socket and the pipe are closed.
//
// Threading: the socket and the pipe must share one executor; call start and
// stop there, where every handler runs too.
// Lifetime: owned through std::shared_ptr by its session. Pipe handlers hold
// the bridge weakly, since it holds the pipe; a write to the socket holds it
// until it completes, which closing the socket makes happen at once.
class SealedBridge : public std::enable_shared_from_this<SealedBridge> {
  public:
    // Largest plaintext per message: sealed, it fills at most one framed
    // message (65,535 bytes).
    static constexpr std::size_t kMaxChunk = 65'519;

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
    void onMessage(MessagePipe::Received received);
    void finish(const BridgeEnd& end);

    // Declared before the socket, which is destroyed first and so cancels any
    // operation still using them.
    Bytes outgoing_;  // the chunk being read from the socket, with room for its tag
    Bytes incoming_;  // the opened message being written to the socket
    std::shared_ptr<MessagePipe> pipe_;
    NoiseSession keys_;
    std::function<void()> onFirstOpened_;
    EndHandler onEnd_;
    bool ended_ = false;
    tcp::socket socket_;
};

}  // namespace kelomar
