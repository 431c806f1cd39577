#pragma once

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
// If the connection closes while message 2 is awaited, the computer refused
// message 1, which only a wrong key or psk makes it do: that is reported as
// NoiseError::decryptFailed. A relay's own refusals keep their kind.
//
// Threading: everything runs on the viewer socket's executor; call start and
// stop there. Lifetime: owned through std::shared_ptr by whoever keeps the
// live sessions; network handlers hold the session weakly, so releasing it
// after stop() frees it.
class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
  public:
    using ConnectedHandler =
        std::function<void(Route route, const std::optional<DisplayLayout>& displays)>;
    // `failure` is empty when the session ended because either end closed
    // after the handshake.
    using EndHandler = std::function<void(const std::optional<SessionFailure>& failure)>;

    ViewerSession(tcp::socket viewer, Dial dial, NoiseInitiator initiator, Bytes hello);

    // Dials and starts the handshake. `onConnected` runs at most once, after
    // message 2; `onEnd` exactly once, when the session ends. Call once.
    void start(ConnectedHandler onConnected, EndHandler onEnd);
    // Closes both ends; `onEnd` hears no failure. Idempotent.
    void stop();

  private:
    void onPipe(std::variant<DialledPipe, TransportError> result);
    void onPipeEvent(const TransportEvent& event);
    void onServerHello(MessagePipe::Received received);
    void finish(std::optional<SessionFailure> failure);

    tcp::socket viewer_;
    Dial dial_;
    NoiseInitiator initiator_;
    Bytes hello_;
    std::shared_ptr<MessagePipe> pipe_;
    Route route_ = Route::lan;
    std::shared_ptr<SealedBridge> bridge_;
    bool helloSent_ = false;
    bool ended_ = false;
    ConnectedHandler onConnected_;
    EndHandler onEnd_;
};

}  // namespace kelomar::client
