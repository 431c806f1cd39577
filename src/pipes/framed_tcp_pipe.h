#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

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
// time; each frame goes out as one gather write of length and body, so frames
// never interleave and the body is not copied.
class FramedTCPPipe : public MessagePipe, public std::enable_shared_from_this<FramedTCPPipe> {
  public:
    static constexpr std::size_t kMaxMessage = 65'535;

    // `keepAlive` applies to the socket once started.
    explicit FramedTCPPipe(tcp::socket socket, TcpKeepAlive keepAlive = {});

    void start(EventHandler handler) override;
    void receive(ReceiveHandler handler) override;
    void send(Bytes message, SendCompletion completion) override;
    void close() override;

  private:
    struct PendingSend {
        std::array<std::uint8_t, 2> length;
        Bytes message;
        SendCompletion completion;
    };

    void onLength(const boost::system::error_code& error, ReceiveHandler handler);
    void writeFront();
    void onWritten(const boost::system::error_code& error);
    void report(const TransportEvent& event);

    const TcpKeepAlive keepAlive_;
    tcp::socket socket_;
    EventHandler eventHandler_;
    std::array<std::uint8_t, 2> length_{};
    Bytes body_;
    std::deque<PendingSend> sends_;
    bool closed_ = false;
};

}  // namespace kelomar
