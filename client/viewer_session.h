// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "client/dial.h"
#include "common/bytes.h"
#include "noise/noise_error.h"
#include "noise/noise_initiator.h"
#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "pipes/transport_error.h"
#include "session/display_layout.h"
#include "session/sealed_bridge.h"

namespace kelomar::client {

// Why a viewer's session ended before its viewer closed it: the connection
// to the computer, or the computer's proof of identity.
using SessionFailure = BridgeFailure;

// The localized text of `failure`, the one users see.
std::string describe(const SessionFailure& failure);

// One local viewer connection bridged to one session with the computer: dials,
// runs the initiator side of the handshake around the hello, then hands the
// viewer's connection and the pipe to a SealedBridge. The viewer's connection
// and the session end together: whichever ends first ends the other.
//
// A connection that closes before message 2 is the computer turning it away
// (busy, restarting, or no longer holding the key the link names), reported
// as TransportError::closed; only a message 2 that does not open is a failed
// verification. Message 2 must come within the answer limit: a computer that
// does not answer on the LAN is tried through `ifSilent` when there is one,
// with a fresh handshake, and is otherwise TransportError::relayTimeout.
//
// Threading: everything runs on the viewer socket's executor; call start and
// stop there. Lifetime: owned through std::shared_ptr by whoever keeps the
// live sessions; network handlers hold the session weakly, so releasing it
// after stop() frees it.
class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
  public:
    static constexpr std::chrono::milliseconds kAnswerLimit{15'000};

    // The ways to the computer: `dial` first, `ifSilent` (may be empty) when
    // the computer reached over the LAN has not answered within `answerLimit`.
    struct Routes {
        Dial dial;
        Dial ifSilent;
        std::chrono::milliseconds answerLimit = kAnswerLimit;
    };
    using MakeInitiator = std::function<NoiseInitiator()>;

    using ConnectedHandler =
        std::function<void(Route route, const std::optional<DisplayLayout>& displays)>;
    // `failure` is empty when the session ended because either end closed
    // after the handshake.
    using EndHandler = std::function<void(const std::optional<SessionFailure>& failure)>;

    // `makeInitiator` gives the initiator of each handshake tried.
    ViewerSession(tcp::socket viewer, Routes routes, MakeInitiator makeInitiator, Bytes hello);

    // Dials and starts the handshake. `onConnected` runs at most once, after
    // message 2; `onEnd` exactly once, when the session ends. Call once.
    void start(ConnectedHandler onConnected, EndHandler onEnd);
    // Closes both ends; `onEnd` hears no failure. Idempotent.
    void stop();

  private:
    void onPipe(std::variant<DialledPipe, TransportError> result);
    void onPipeEvent(const TransportEvent& event);
    void onServerHello(MessagePipe::Received received);
    void onSilence();
    void finish(std::optional<SessionFailure> failure);

    tcp::socket viewer_;
    Routes routes_;
    MakeInitiator makeInitiator_;
    NoiseInitiator initiator_;
    asio::steady_timer answerTimer_;
    Bytes hello_;
    std::shared_ptr<MessagePipe> pipe_;
    Route route_ = Route::lan;
    std::shared_ptr<SealedBridge> bridge_;
    unsigned attempt_ = 0;  // the pipe being tried; handlers of earlier ones do nothing
    bool helloSent_ = false;
    bool ended_ = false;
    ConnectedHandler onConnected_;
    EndHandler onEnd_;
};

}  // namespace kelomar::client
