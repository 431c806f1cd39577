#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/timing.h"
#include "noise/noise_handshake.h"
#include "noise/noise_session.h"
#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "session/route.h"

namespace kelomar {

// Serves one client connection: runs the Noise handshake as responder, learns
// the device name from the hello, answers with the display layout, connects
// to the local VNC server and then relays bytes both ways, sealed towards the
// client and opened from it, until either side closes or anything fails.
//
// Each direction keeps one operation in flight (receive, then write; read,
// then send), which gives back-pressure and keeps the Noise counters in wire
// order. Every failure ends the session through `end`; nothing is sent to
// the client, which sees its connection close.
//
// Threading: `start`, `end` and every callback run on the work queue
// (`queue`); the session's state is touched nowhere else.
// Lifetime: owned through std::shared_ptr by the agent's table of live
// sessions; handlers hold it weakly, send completions strongly.
class AgentSession : public std::enable_shared_from_this<AgentSession> {
  public:
    // VNC reads are capped so that a sealed chunk fills at most one framed
    // message (65,535 bytes).
    static constexpr std::size_t kMaxChunk = 65'519;
    static constexpr const char* kDefaultDeviceName = "iPhone";

    using Callback = std::function<void(const AgentSession&)>;

    AgentSession(std::string id, Route route, std::shared_ptr<MessagePipe> pipe,
                 NoiseHandshake handshake, std::uint16_t vncPort, asio::any_io_executor queue,
                 const Timing& timing);

    // Starts the pipe and the handshake time-out. `onEstablished` is told at
    // most once, when the VNC connection is up; `onEnd` exactly once, when
    // the session ends. Call once.
    void start(Callback onEstablished, Callback onEnd);
    // Tears the session down: cancels the VNC connection, closes the pipe,
    // tells `onEnd`. Idempotent.
    void end();

    const std::string& id() const { return id_; }
    Route route() const { return route_; }
    const std::string& deviceName() const { return deviceName_; }

  private:
    void onPipeEvent(const TransportEvent& event);
    void onHello(MessagePipe::Received received);
    void connectVNC();
    void onVNCConnected(const boost::system::error_code& error);
    void receiveFromClient();
    void onClientMessage(MessagePipe::Received received);
    void readFromVNC();
    void onVNCRead(const boost::system::error_code& error, std::size_t size);

    const std::string id_;
    const Route route_;
    const std::uint16_t vncPort_;
    const Timing timing_;
    std::string deviceName_ = kDefaultDeviceName;
    std::shared_ptr<MessagePipe> pipe_;
    NoiseHandshake handshake_;
    std::optional<NoiseSession> session_;
    tcp::socket vnc_;
    asio::steady_timer handshakeTimer_;
    asio::steady_timer connectTimer_;
    Bytes toVNC_;    // the opened client message being written to the VNC server
    Bytes fromVNC_;  // the chunk being read, with room for its tag
    Callback onEstablished_;
    Callback onEnd_;
    bool ended_ = false;
};

}  // namespace kelomar
