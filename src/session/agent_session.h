// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "noise/noise_handshake.h"
#include "noise/noise_session.h"
#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "platform/display_source.h"
#include "session/route.h"
#include "session/session_end.h"
#include "session/session_timing.h"

namespace kelomar {

class SealedBridge;

// Serves one client connection: runs the Noise handshake as responder, learns
// the device name from the hello, answers with the display layout, connects
// to the local VNC server and then hands both to a SealedBridge, which relays
// bytes both ways until either side closes or anything fails.
//
// Message 1 proves nothing (anyone who saw one can replay it): the session
// is established only when the client's first transport message opens. That
// message answers the VNC server's greeting (viewers speak only after the
// server), so the VNC connection opens before the proof, once the agent has
// let message 2 go. The handshake time-out runs until message 1, and again
// from the VNC server's connection to that proof; between the two, the VNC
// connect time-out bounds the wait for the VNC server's port and accept.
//
// Every failure ends the session through `end`; nothing is sent to the
// client, which sees its connection close.
//
// Threading: `start`, `end` and every callback run on the work queue
// (`queue`); the session's state is touched nowhere else.
// Lifetime: owned through std::shared_ptr by the agent's table of live
// sessions. Every handler, send completions included, holds it weakly: the
// session holds the pipe, so a completion that held it would keep a session
// the agent has dropped alive for as long as the pipe keeps the completion.
class AgentSession : public std::enable_shared_from_this<AgentSession> {
  public:
    static constexpr const char* kDefaultDeviceName = "iPhone";

    using Callback = std::function<void(const AgentSession&)>;
    // Whether a session whose message 1 opened may have message 2 and a
    // VNC connection.
    using Gate = std::function<bool(const AgentSession&)>;

    struct Callbacks {
        // Asked once, when message 1 has opened and before message 2 is
        // written; false ends the session, and its client sees the
        // connection close before any answer. Empty: always answered.
        Gate mayAnswer;
        // Told at most once, when the client has proven itself (see above).
        Callback onEstablished;
        // Told exactly once, when the session ends.
        Callback onEnd;
    };

    AgentSession(std::string id, Route route, std::shared_ptr<MessagePipe> pipe,
                 NoiseHandshake handshake, std::optional<std::uint16_t> vncPort,
                 std::shared_ptr<DisplaySource> displays, asio::any_io_executor queue,
                 const SessionTiming& timing);

    // Starts the pipe and the handshake time-out. Every callback is called
    // on the work queue. Call once.
    void start(Callbacks callbacks);
    // The VNC server's port, when it was not known at construction: the
    // connection to it starts once both the port is known and message 2 is
    // on its way, so the port may come while the handshake runs. Call once.
    void setVNCPort(std::uint16_t port);
    // Tears the session down for `reason`: cancels the VNC connection,
    // closes the pipe, tells `onEnd`. Idempotent: the first reason stays.
    void end(SessionEnd reason = SessionEnd::endedHere);

    const std::string& id() const { return id_; }
    Route route() const { return route_; }
    const std::string& deviceName() const { return deviceName_; }
    // The client's static key, once its message 1 has opened (not yet proof
    // that the client holds it: see above).
    const std::optional<X25519PublicKey>& clientKey() const { return handshake_.remoteStatic(); }
    // Why it ended; meaningful once `onEnd` was told.
    SessionEnd endReason() const { return endReason_; }

  private:
    void onPipeEvent(const TransportEvent& event);
    void onHello(MessagePipe::Received received);
    void connectVNC();
    void onVNCConnected(const boost::system::error_code& error);
    void onProven();
    void armHandshakeTimer();

    // How far the session has come; each time-out ends it only while it is
    // still where the time-out was armed.
    enum class Phase { awaitingHello, connectingVNC, awaitingProof, proven };

    const std::string id_;
    const Route route_;
    std::optional<std::uint16_t> vncPort_;
    const SessionTiming timing_;
    const std::shared_ptr<DisplaySource> displays_;
    std::string deviceName_ = kDefaultDeviceName;
    std::shared_ptr<MessagePipe> pipe_;
    NoiseHandshake handshake_;
    std::optional<NoiseSession> keys_;  // from message 2 until the bridge takes them
    Phase phase_ = Phase::awaitingHello;
    tcp::socket vnc_;
    asio::steady_timer handshakeTimer_;
    asio::steady_timer connectTimer_;
    std::shared_ptr<SealedBridge> bridge_;
    Callbacks callbacks_;
    bool ended_ = false;
    SessionEnd endReason_ = SessionEnd::endedHere;
};

}  // namespace kelomar
