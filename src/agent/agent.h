// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent_identity.h"
#include "agent/agent_state.h"
#include "agent/identity_home.h"
#include "agent/main_queue.h"
#include "agent/relay_failure.h"
#include "agent/session_admission.h"
#include "agent/timing.h"
#include "pairing/pairing_info.h"
#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "platform/display_source.h"
#include "platform/keyring_watch.h"
#include "platform/preferences.h"
#include "platform/service_advertiser.h"
#include "session/route.h"

namespace kelomar {

class AgentSession;
class LanListener;
class WebSocketPipe;

// The one long-lived service object: it holds the host identity, publishes
// the state the interface shows (relay, LAN, screen sharing, sessions) and
// runs the LAN listener, the relay control connection, the screen-sharing
// probe and every session.
//
// Threading: every public member function, and every listener, runs on the
// main context (`MainQueue`). Network objects live on the agent's own work
// queue, a thread named "kelomar.agent"; their callbacks post to the main
// context and hold the agent weakly. Admitting, starting and ending sessions
// happens on the work queue itself, so that a connection is served without
// waiting for the main context: the table of live sessions and their
// admission belong to the work queue (see `live_`), and only what the
// interface shows goes to the main context.
// Lifetime: owned through std::shared_ptr (see `create`); the stores and the
// main queue must outlive it. Destroying it stops the work thread.
class Agent : public std::enable_shared_from_this<Agent> {
    // Only `create` can make one: its callbacks assume shared ownership.
    struct PassKey {
        explicit PassKey() = default;
    };

  public:
    // Sessions at once, and connections to the VNC server with them.
    static constexpr std::size_t kMaxLiveSessions = 4;

    struct Services {
        MainQueue& mainQueue;
        IdentityHome& identities;
        Preferences& preferences;
        std::unique_ptr<ServiceAdvertiser> advertiser;
        // What every server hello reports; read by sessions on the work queue.
        std::shared_ptr<DisplaySource> displays;
        // When given, a store that cannot answer is asked again as soon as
        // the keyring signals a change, not only on the retry interval.
        std::unique_ptr<KeyringWatch> keyringWatch = nullptr;
        // The LAN listener's port; 0 lets the system choose a free one.
        std::uint16_t lanPort = 0;
    };

    // Loads the host identity (creating and storing one when no store holds
    // any) and reads the preferences; starts nothing. When the identity's
    // store cannot answer, the agent waits for it (see identityState).
    static std::shared_ptr<Agent> create(Services services, Timing timing = {});
    ~Agent();

    // Starts the screen-sharing probe and, once the identity is there, the
    // LAN listener and the relay connection (when remote access is on);
    // while it is not, asks its store again on every keyring change and on
    // the retry interval. Call once.
    void start();

    // Called on every change of published state; read the getters again.
    void addListener(std::function<void()> listener);

    // Null while the agent waits for its identity's store.
    const AgentIdentity* identity() const { return identity_ ? &*identity_ : nullptr; }
    const IdentityState& identityState() const { return identityState_; }
    const RelayState& relayState() const { return relayState_; }
    LANState lanState() const { return lanState_; }
    // Why there is no listener, with LANState::unavailable (localized).
    const std::string& lanProblem() const { return lanProblem_; }
    std::optional<bool> screenSharingReachable() const { return screenSharingReachable_; }
    const std::vector<ActiveSession>& sessions() const { return sessions_; }
    // The listed session that ended last, told with the change that took it
    // off `sessions`.
    const std::optional<EndedSession>& lastEnded() const { return lastEnded_; }
    const std::string& relayURL() const { return relayURL_; }
    bool remoteAccessEnabled() const { return remoteAccessEnabled_; }
    // The port the LAN listener accepts on; absent while there is none.
    std::optional<std::uint16_t> lanPort() const { return lanPort_; }

    // Each stores the preference too, even when the value is unchanged, and
    // starts the relay connection anew.
    void setRelayURL(std::string url);
    void setRemoteAccessEnabled(bool enabled);

    // What a new client needs to pair with this host; absent while the
    // identity is not stored.
    std::optional<PairingInfo> pairingInfo() const;

    // Revokes every pairing: ends every session, stores a new host identity,
    // then advertises the new host id and registers it with the relay. False
    // when the new identity could not be stored (or there is no identity
    // yet): the sessions still end, but the old identity stays, and with it
    // every pairing.
    bool unpairAll();

    // Admits a client connection (not yet started) from `source` (its
    // address, or the relay) as a session, under the rules of
    // SessionAdmission, on the work queue: closed at once while
    // kMaxLiveSessions proven sessions are live, and before message 2 when
    // they are by the time its message 1 opens. Only a proven session is
    // listed in `sessions`.
    void addSession(std::shared_ptr<MessagePipe> pipe, Route route, const std::string& source);

    // The agent's work queue, where pipes handed to addSession must live.
    asio::any_io_executor workQueue() { return work_.get_executor(); }

    // Public for std::make_shared only; call `create`.
    Agent(PassKey, Services services, Timing timing);

  private:
    // The one way back to the main context. `onMain` makes a callback, for
    // any thread, that posts `task(Agent&, arguments...)` there;
    // `onMainAfter` runs `task(Agent&)` there after `delay`. Either task runs
    // only if the agent is still alive and `isCurrent(agent)` still holds by
    // then. The agent is held weakly: nothing pending keeps it alive.
    template <typename IsCurrent, typename Task>
    auto onMain(IsCurrent isCurrent, Task task);
    template <typename IsCurrent, typename Task>
    void onMainAfter(Timing::Duration delay, IsCurrent isCurrent, Task task);
    // `task` behind the check both make, to be called on the main context.
    template <typename IsCurrent, typename Task>
    auto whileCurrent(IsCurrent isCurrent, Task task);

    // The `isCurrent` of hops that belong to nothing narrower than the agent.
    static bool always(const Agent&) { return true; }

    // Takes the identity from its store, or publishes why it cannot.
    void loadIdentity();
    // While waiting for the identity: asks again after the retry interval.
    void scheduleIdentityRetry();
    void retryIdentity();
    void startServing();

    void startListener();
    void onListenerFailed(std::uint64_t generation);
    void advertise(std::uint64_t generation);
    void schedulePermissionCheck(std::uint64_t generation);
    void onAdvertisingFailed(std::uint64_t generation);
    void onAdvertisementWithdrawn(std::uint64_t generation);
    void storeRelaySetting(std::string_view key, const nlohmann::json& value);
    // What a session needs of the agent's identity, copied on the main
    // context for the work queue: its keys as they were when the listener or
    // the relay session started.
    struct SessionKeys {
        X25519PrivateKey staticKey;
        SecretBytes psk;
    };
    std::shared_ptr<const SessionKeys> sessionKeys() const;

    // On the work queue only: admit and start a session, end one or all.
    // Without `vncPort`, the session runs its handshake while the port is
    // read from the preferences on the main context (which may change it
    // between sessions); it ends when they name none that can be used.
    void admitSession(std::shared_ptr<MessagePipe> pipe, Route route, const std::string& source,
                      const SessionKeys& keys, std::optional<std::uint16_t> vncPort);
    void endLiveSession(const std::string& id);
    void endLiveSessions(const std::vector<std::string>& ids);
    void endLiveSessions();
    // While the listener of `generation` is the current one.
    static auto listenerIsCurrent(std::uint64_t generation);
    void probeScreenSharing();
    void scheduleProbe();
    void setLANState(LANState state);

    // The relay channel: one control connection at a time, replaced by every
    // restart. Callbacks carry the generation and the pipe they belong to and
    // do nothing once either is no longer current.
    void restartRelay();
    void dovevevRelay(std::int64_t generation);
    void receiveControlMessage(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation);
    void acceptRelaySession(const std::string& session);
    void handleRelayFailure(const RelayFailure& failure, std::int64_t generation);
    void scheduleRelayPing(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation);
    void pingRelay(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation);
    // While `generation` is the current one and, when given, `pipe` is still
    // its control connection. The pipe is held weakly: it owns the callbacks.
    static auto relayIsCurrent(std::int64_t generation);
    static auto relayIsCurrent(const std::shared_ptr<WebSocketPipe>& pipe, std::int64_t generation);
    std::shared_ptr<WebSocketPipe> makeRelayPipe(const std::string& url);
    void setRelayState(RelayState state);
    void changed();

    // Trust anchors of "wss" relay connections, loaded on the first one, and
    // the bare context "ws" ones are made with (and never use); the pipes use
    // them without owning them, so they go after them.
    std::optional<asio::ssl::context> tls_;
    std::optional<asio::ssl::context> plainTls_;

    // The work queue and its thread. Declared first so that it is destroyed
    // last, after the network objects below that live on it.
    asio::io_context work_;
    asio::executor_work_guard<asio::io_context::executor_type> workGuard_;
    std::thread workThread_;

    MainQueue& mainQueue_;
    IdentityHome& identities_;
    Preferences& preferences_;
    std::unique_ptr<ServiceAdvertiser> advertiser_;
    std::shared_ptr<DisplaySource> displays_;
    const Timing timing_;
    const std::uint16_t lanPortWanted_;

    std::optional<AgentIdentity> identity_;
    IdentityStoreKind identityStore_ = IdentityStoreKind::file;
    IdentityState identityState_ = IdentityState::ready();
    std::uint64_t identityRetryGeneration_ = 0;
    RelayState relayState_ = RelayState::connecting();
    LANState lanState_ = LANState::starting;
    std::string lanProblem_;
    std::optional<bool> screenSharingReachable_;
    std::vector<ActiveSession> sessions_;
    std::optional<EndedSession> lastEnded_;
    std::string relayURL_;
    bool remoteAccessEnabled_ = true;
    std::optional<std::uint16_t> lanPort_;

    std::shared_ptr<WebSocketPipe> relayControl_;
    std::int64_t relayGeneration_ = 0;
    Timing::Duration backoff_;

    // Touched only on the work queue (and after it has stopped).
    std::map<std::string, std::shared_ptr<AgentSession>> live_;
    SessionAdmission admission_{{.maxProven = kMaxLiveSessions}};
    std::shared_ptr<LanListener> listener_;
    std::uint64_t listenerGeneration_ = 0;
    std::vector<std::function<void()>> listeners_;
    // Declared last, so that it stops first: its thread posts to the main
    // queue until then.
    std::unique_ptr<KeyringWatch> keyringWatch_;
};

template <typename IsCurrent, typename Task>
auto Agent::whileCurrent(IsCurrent isCurrent, Task task) {
    return [weak = weak_from_this(), isCurrent, task](auto&&... arguments) mutable {
        const std::shared_ptr<Agent> self = weak.lock();
        if (self && isCurrent(*self)) {
            task(*self, std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

template <typename IsCurrent, typename Task>
auto Agent::onMain(IsCurrent isCurrent, Task task) {
    return [&main = mainQueue_, run = whileCurrent(isCurrent, task)](auto... arguments) {
        main.post([run, arguments...]() mutable { run(std::move(arguments)...); });
    };
}

template <typename IsCurrent, typename Task>
void Agent::onMainAfter(Timing::Duration delay, IsCurrent isCurrent, Task task) {
    mainQueue_.postAfter(delay, whileCurrent(isCurrent, task));
}

}  // namespace kelomar
