// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "pipes/tcp_options.h"

namespace kelomar {

// A MessagePipe over a TCP connection: every message travels as a 2-byte
// big-endian length followed by its bytes, so a message holds 0 to 65,535
// bytes. Wraps a socket that is already connected (accepted by the LAN
// listener, or connected by a client); the socket's executor is the pipe's.
//
// Sends are queued inside the pipe because a socket takes one write at a
// time; each send, batches included, goes out as one gather write of lengths
// and bodies, so frames never interleave and no body is copied.
//
// Reads go into one buffer that holds two frames of the largest size, taken
// at the first receive and kept (its pages only become resident as they
// fill): each read takes whatever the socket has, and a receiveBatch hands
// out every whole frame in it at once. The start of a frame whose rest would
// not fit behind it moves to the buffer's start at the next receive; with
// room for two frames of the largest size, a stream of them never needs to.
class FramedTCPPipe : public MessagePipe, public std::enable_shared_from_this<FramedTCPPipe> {
  public:
    static constexpr std::size_t kMaxMessage = 65'535;

    // `keepAlive` applies to the socket once started.
    explicit FramedTCPPipe(tcp::socket socket, TcpKeepAlive keepAlive = {});

    void start(EventHandler handler) override;
    void receive(ReceiveHandler handler) override;
    void receiveBatch(BatchHandler handler) override;
    void send(Bytes message, SendCompletion completion) override;
    void sendBatch(std::span<const ByteView> messages, SendCompletion completion) override;
    void close() override;

  private:
    static constexpr std::size_t kReadBufferSize = 2 * (2 + kMaxMessage);
    static constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

    struct PendingSend {
        std::vector<std::uint8_t> lengths;       // two bytes, big-endian, per message
        std::vector<asio::const_buffer> frames;  // length, then body, per message
        Bytes owned;                             // the message of send(), held here
        SendCompletion completion;
    };

    // Hands at most `limit` whole frames to `handler`, reading first when
    // none is buffered; `posted` when the call came from outside a handler.
    void receiveFrames(std::size_t limit, BatchHandler handler, bool posted);
    void onRead(const boost::system::error_code& error, std::size_t size, std::size_t limit,
                BatchHandler handler);
    void enqueue(std::span<const ByteView> messages, Bytes owned, SendCompletion completion);
    void writeFront();
    void onWritten(const boost::system::error_code& error);
    void report(const TransportEvent& event);

    const TcpKeepAlive keepAlive_;
    tcp::socket socket_;
    EventHandler eventHandler_;
    std::unique_ptr<std::uint8_t[]> readBuffer_;  // kReadBufferSize bytes, once receiving
    std::size_t readBegin_ = 0;                   // first byte not yet handed out
    std::size_t readEnd_ = 0;                     // end of the bytes read
    std::vector<MessageView> batch_;  // the frames handed out last, valid until the next receive
    std::deque<PendingSend> sends_;
    bool closed_ = false;
};

}  // namespace kelomar
