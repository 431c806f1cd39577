// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "agent/agent_identity.h"
#include "agent/agent_state.h"
#include "agent/device_control.h"
#include "agent/identity_home.h"
#include "agent/identity_wait.h"
#include "agent/lan_presence.h"
#include "agent/main_hops.h"
#include "agent/main_queue.h"
#include "agent/relay_channel.h"
#include "agent/timing.h"
#include "pairing/pairing_info.h"
#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "platform/display_source.h"
#include "platform/keyring_watch.h"
#include "platform/preferences.h"
#include "platform/service_advertiser.h"
#include "session/route.h"
#include "session/session_end.h"

namespace kelomar {

class DeviceRegistry;
class SessionTable;

// The one long-lived service object: it publishes the state the interface
// shows (identity, relay, LAN, screen sharing, sessions, paired devices),
// probes the VNC server, and wires five parts, each in its own header:
// IdentityWait (the host identity, and the wait for its store), LanPresence
// (the LAN listener and its advertisement), RelayChannel (the relay's
// control connection and the data connections it asks for), SessionTable
// (every live session and its admission) and DeviceRegistry (the paired
// devices, the pairing window and the setting that say who is let in). It
// is the DeviceControl the control socket's device verbs call.
//
// Threading: every public member function, and every listener, runs on the
// main context (`MainQueue`), as do the agent's own state and that of
// IdentityWait, LanPresence, RelayChannel and DeviceRegistry. Network objects live on the
// agent's own work queue, a thread named "kelomar.agent"; their callbacks
// post to the main context and hold their part weakly. Admitting, starting
// and ending sessions happens on the work queue itself, so that a
// connection is served without waiting for the main context: the session
// table belongs to the work queue, and only what the interface shows goes to
// the main context. The parts call back into the agent only from their
// tasks on the main context, which run only while the part, and so the
// agent that owns it, is alive.
// Lifetime: owned through std::shared_ptr (see `create`); the stores and the
// main queue must outlive it. Destroying it stops the work thread.
class Agent : public MainHops<Agent>, public DeviceControl {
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
    // A listener must not destroy the agent.
    void addListener(std::function<void()> listener);

    // Null while the agent waits for its identity's store.
    const AgentIdentity* identity() const { return identity_->identity(); }
    const IdentityState& identityState() const { return identity_->state(); }
    const RelayState& relayState() const { return relay_->state(); }
    LANState lanState() const { return lan_->state(); }
    // Why there is no listener, with LANState::unavailable (localized).
    const std::string& lanProblem() const { return lan_->problem(); }
    std::optional<bool> screenSharingReachable() const { return screenSharingReachable_; }
    const std::vector<ActiveSession>& sessions() const { return sessions_; }
    // The listed session that ended last, told with the change that took it
    // off `sessions`.
    const std::optional<EndedSession>& lastEnded() const { return lastEnded_; }
    const std::string& relayURL() const { return relay_->url(); }
    bool remoteAccessEnabled() const { return relay_->enabled(); }
    // The port the LAN listener accepts on; absent while there is none.
    std::optional<std::uint16_t> lanPort() const { return lan_->port(); }

    // Each stores the preference too, even when the value is unchanged, and
    // starts the relay connection anew.
    void setRelayURL(std::string url);
    void setRemoteAccessEnabled(bool enabled);

    // What a new client needs to pair with this host; absent while the
    // identity is not stored.
    std::optional<PairingInfo> pairingInfo() const;

    // Revokes every pairing: ends every session, stores a new host identity,
    // empties the list of paired devices, then advertises the new host id
    // and registers it with the relay. False when the new identity could not
    // be stored (or there is no identity yet): the sessions still end, but
    // the old identity stays, and with it every pairing and the list. When
    // only the list could not be emptied, pairedDevicesProblem says why.
    bool unpairAll();

    // Who may connect (see DeviceRegistry). A device is listed at its first
    // proven session; one not listed has its session closed right after its
    // message 1 unless the pairing window is open, the list takes new devices
    // by itself (the first device of a new identity; devices from before the
    // list, until the owner first shows the pairing code or the list) or
    // onlyPairedDevices is off. While the list file is not used, only the
    // pairing window lets anyone in.
    //
    // The paired devices; empty while the list is not used.
    const std::vector<PairedDevice>& pairedDevices() const;
    // Why the list file is not used (it is then never written), or why the
    // latest change to it could not be stored; absent when neither.
    const std::optional<PairedDevicesProblem>& pairedDevicesProblem() const;
    // When an unpaired device was last refused; absent when none was.
    const std::optional<std::chrono::system_clock::time_point>& lastRefusedDevice() const;
    // Forgets one device by id or name and ends its live sessions.
    std::variant<PairedDevice, ForgetError> forgetDevice(std::string_view idOrName) override;
    // While the owner shows the pairing code: each holder (the panel, a
    // `--pairing` command) opens the window for itself, for at most
    // Timing::pairingWindowLongest, and closes it when it stops showing.
    // Opening also ends the learning of devices from before the list.
    PairingWindow::Id openPairing() override;
    void closePairing(PairingWindow::Id id) override;
    std::chrono::milliseconds pairingLongest() const override;
    // The "Solo dispositivos emparejados" setting; setting it stores the
    // preference, and one that could not be stored takes effect only when it
    // lets fewer devices in.
    bool onlyPairedDevices() const;
    void setOnlyPairedDevices(bool only);
    // The list read again from its file, for whatever shows it to the owner
    // (the control socket's `--devices`, a device list in the tray): the
    // owner sees it, which also ends learning. Tells the listeners.
    control_protocol::DeviceListing devices() override;

    // Admits a client connection (not yet started) from `source` (its
    // address, or the relay) as a session, under the rules of
    // SessionAdmission, in the session table on the work queue: closed at
    // once while kMaxLiveSessions proven sessions are live, and before
    // message 2 when they are by the time its message 1 opens, or when its
    // device is not let in then. Only a proven session is listed in
    // `sessions`.
    void addSession(std::shared_ptr<MessagePipe> pipe, Route route, const std::string& source);

    // The agent's work queue, where pipes handed to addSession must live.
    asio::any_io_executor workQueue() { return work_.get_executor(); }

    // Public for std::make_shared only; call `create`.
    Agent(PassKey, Services services, Timing timing);

  private:
    void startServing();
    // Ends every live session, on the work queue.
    void endSessions();
    void probeScreenSharing();
    void scheduleProbe();
    // The session table's listing, on the main context.
    void listSession(const ActiveSession& entry);
    void unlistSession(const std::string& id, SessionEnd reason);
    void changed();

    // Main context only. Declared before the work queue, so that they outlive
    // it: the relay channel's TLS contexts serve pipes the queue may hold
    // until it is destroyed, and the relay channel reads the identity.
    std::shared_ptr<IdentityWait> identity_;
    std::shared_ptr<RelayChannel> relay_;

    // The work queue and its thread; any thread may post to it.
    asio::io_context work_;
    asio::executor_work_guard<asio::io_context::executor_type> workGuard_;
    std::thread workThread_;

    // The session table is touched only on the work queue, the LAN presence
    // only on the main context; both pointers are set at construction.
    // Declared after the work queue, so that what lives on it goes before it
    // does.
    std::shared_ptr<SessionTable> sessionTable_;
    std::shared_ptr<LanPresence> lan_;
    std::unique_ptr<DeviceRegistry> devices_;

    // Main context only.
    Preferences& preferences_;
    const Timing timing_;
    std::optional<bool> screenSharingReachable_;
    std::vector<ActiveSession> sessions_;
    std::optional<EndedSession> lastEnded_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace kelomar
