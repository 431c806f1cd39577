// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"
#include "agent/main_hops.h"
#include "agent/relay_failure.h"
#include "agent/timing.h"
#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "platform/preferences.h"

namespace kelomar {

class IdentityWait;
class WebSocketPipe;

// The agent's relay channel: its two settings (the relay URL, and whether
// remote access is on), the control connection that tells the agent when a
// client waits at the relay, its reconnection with back-off and its liveness
// pings, and the data connections that answer each request. One control
// connection at a time, replaced by every restart; callbacks carry the
// generation and the pipe they belong to and do nothing once either is no
// longer current.
//
// Threading: main context, where every member lives; the pipes, made here,
// live on the work queue and are reached only by posting there.
// Lifetime: owned through std::shared_ptr (see `create`). The main queue,
// the preferences and the identity must outlive it. Pipes it made may wait
// on the work queue until that queue is destroyed, and use its TLS contexts
// until then: destroy it after the queue.
class RelayChannel : public MainHops<RelayChannel> {
    // Only `create` can make one: its callbacks hold it weakly.
    struct PassKey {
        explicit PassKey() = default;
    };

  public:
    // Told each data connection a waiting client asked for, not started.
    using SessionRequest = std::function<void(std::shared_ptr<MessagePipe>)>;

    // Reads both settings from `preferences`; dials nothing yet. Both
    // `openSession` and `changed` (told whenever the state, the URL or the
    // switch changes) are called on the main context.
    static std::shared_ptr<RelayChannel> create(MainQueue& mainQueue, asio::any_io_executor work,
                                                Preferences& preferences,
                                                const IdentityWait& identity, const Timing& timing,
                                                SessionRequest openSession,
                                                std::function<void()> changed);

    // Closes the control connection and, once the identity is there and
    // remote access on, dials a new one with the back-off reset.
    void restart();
    // Closes the control connection for good, on the work queue before
    // anything posted there after this call.
    void stop();

    // Each stores the preference too, even when the value is unchanged, and
    // restarts the channel.
    void setURL(std::string url);
    void setEnabled(bool enabled);

    const RelayState& state() const { return relayState_; }
    const std::string& url() const { return relayURL_; }
    bool enabled() const { return remoteAccessEnabled_; }

    // Public for std::make_shared only; call `create`.
    RelayChannel(PassKey, MainQueue& mainQueue, asio::any_io_executor work,
                 Preferences& preferences, const IdentityWait& identity, const Timing& timing,
                 SessionRequest openSession, std::function<void()> changed);

  private:
    // Closes the control connection, on the work queue, and forgets it.
    void closeControl();
    void dovevevRelay(Generation generation);
    void receiveControlMessage(const std::shared_ptr<WebSocketPipe>& pipe, Generation generation);
    void acceptRelaySession(const std::string& session);
    void handleRelayFailure(const RelayFailure& failure, Generation generation);
    void scheduleRelayPing(const std::shared_ptr<WebSocketPipe>& pipe, Generation generation);
    void pingRelay(const std::shared_ptr<WebSocketPipe>& pipe, Generation generation);
    // While `generation` is the current one and, when given, `pipe` is still
    // its control connection. The pipe is held weakly: it owns the callbacks.
    static auto relayIsCurrent(Generation generation);
    static auto relayIsCurrent(const std::shared_ptr<WebSocketPipe>& pipe, Generation generation);
    std::shared_ptr<WebSocketPipe> makeRelayPipe(const std::string& url);
    void storeRelaySetting(std::string_view key, const nlohmann::json& value);
    void setRelayState(RelayState state);

    const asio::any_io_executor work_;
    Preferences& preferences_;
    const IdentityWait& identity_;
    const Timing timing_;
    const SessionRequest openSession_;
    const std::function<void()> changed_;
    // Trust anchors of "wss" connections, loaded on the first one, and the
    // bare context "ws" ones are made with (and never use).
    std::optional<asio::ssl::context> tls_;
    std::optional<asio::ssl::context> plainTls_;
    std::shared_ptr<WebSocketPipe> relayControl_;
    Generation relayGeneration_ = 0;
    Timing::Duration backoff_;
    RelayState relayState_ = RelayState::connecting();
    std::string relayURL_;
    bool remoteAccessEnabled_;
};

}  // namespace kelomar
