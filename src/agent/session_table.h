// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_identity.h"
#include "agent/agent_state.h"
#include "agent/device_admission.h"
#include "agent/device_admission_copy.h"
#include "agent/main_hops.h"
#include "agent/session_admission.h"
#include "common/secret_bytes.h"
#include "noise/x25519.h"
#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "platform/display_source.h"
#include "platform/preferences.h"
#include "session/route.h"
#include "session/session_end.h"
#include "session/session_timing.h"

namespace kelomar {

class AgentSession;

// The agent's live sessions: admits each client connection under the rules
// of SessionAdmission and, at its message 1, of the DeviceAdmissionView the
// main context posted last; starts it, and ends it, one, some or all. Every step
// of a session's admission goes through here with the session at hand, so
// that a connection is served without waiting for the main context; what
// the interface shows (the proven sessions, and the one that ended last) is
// told to the main context.
//
// Threading: `create` and `keysOf` on the main context; `add`, `endAll`,
// `endDevice`, `setDeviceAdmission` and `holdsSlots` on the work queue, where the table, the
// admission and every session live; the hops it makes run on the main context and touch only the
// preferences and `Listing`.
// Lifetime: owned through std::shared_ptr (see `create`). The work queue's
// thread must stop before it goes; the main queue and the preferences must
// outlive it.
class SessionTable : public MainHops<SessionTable> {
    // Only `create` can make one: its hops hold it weakly.
    struct PassKey {
        explicit PassKey() = default;
    };

  public:
    // What a session needs of the host identity, copied on the main context
    // for the work queue: its keys as they were when the listener or the
    // relay session started.
    struct Keys {
        X25519PrivateKey staticKey;
        SecretBytes psk;
    };
    static std::shared_ptr<const Keys> keysOf(const AgentIdentity& identity);

    // Told on the main context: a session was proven and is listed, or a
    // listed one ended; a client was refused before message 2, its key not
    // let in (see DeviceAdmissionView); a session admitted to have its device
    // recorded (DeviceAdmission::admitAndRecord) was proven by the client
    // with `key`, whose hello named it `name`, under the view of `revision`
    // (told just before it is listed); `report` numbers these tellings from
    // 1, for DeviceAdmissionView::reportsHandled.
    struct Listing {
        std::function<void(const ActiveSession&)> listed;
        std::function<void(const std::string& id, SessionEnd reason)> unlisted;
        std::function<void()> refused;
        std::function<void(const X25519PublicKey& key, const std::string& name,
                           std::uint64_t revision, std::uint64_t report)>
            paired;
    };

    // `maxSessions` proven sessions at once, and as many connections to the
    // VNC server with them. Server hellos report `displays`.
    static std::shared_ptr<SessionTable> create(MainQueue& mainQueue, asio::any_io_executor work,
                                                Preferences& preferences,
                                                std::shared_ptr<DisplaySource> displays,
                                                const SessionTiming& timing,
                                                std::size_t maxSessions, Listing listing);

    // Admits client connection `pipe` (not yet started, living on the work
    // queue) from `source` (its address, or the relay) and starts it as a
    // session with `keys`. Without `vncPort`, the session runs its handshake
    // while the port is read from the preferences on the main context (which
    // may change it between sessions); it ends when they name none that can
    // be used.
    void add(std::shared_ptr<MessagePipe> pipe, Route route, const std::string& source,
             const Keys& keys, std::optional<std::uint16_t> vncPort);
    // Ends every live session.
    void endAll();
    // Ends every live session of the client with `key`, proven or not: the
    // main context forgot it.
    void endDevice(const X25519PublicKey& key);
    // Which clients are let in at their message 1 from now on; until the
    // first call, none.
    void setDeviceAdmission(DeviceAdmissionView view);
    // Whether some session holds a slot, and with it a connection to the
    // VNC server.
    bool holdsSlots() const { return admission_.holdsSlots(); }

    // Public for std::make_shared only; call `create`.
    SessionTable(PassKey, MainQueue& mainQueue, asio::any_io_executor work,
                 Preferences& preferences, std::shared_ptr<DisplaySource> displays,
                 const SessionTiming& timing, std::size_t maxSessions, Listing listing);

  private:
    // The admission steps of a live session, as it tells them: its message 1
    // opened (whether it may be answered), its client proved the pairing,
    // it ended.
    bool answer(const AgentSession& session);
    void establish(const AgentSession& session);
    void forget(const AgentSession& session);
    // Asks the main context for the VNC server's port, for `session`.
    void findVNCPort(const std::shared_ptr<AgentSession>& session);
    void end(const std::string& id);
    void end(const std::vector<std::string>& ids);

    const asio::any_io_executor work_;
    const std::shared_ptr<DisplaySource> displays_;
    const SessionTiming timing_;
    // Main context only, read in the hops there; both set at construction.
    Preferences& preferences_;
    const Listing listing_;
    // Work queue only (and after it has stopped).
    std::map<std::string, std::shared_ptr<AgentSession>> live_;
    SessionAdmission admission_;
    DeviceAdmissionCopy devices_;
    // The sessions whose device is to be recorded once proven, by id: the
    // revision of the view that admitted them.
    std::map<std::string, std::uint64_t> recordUnder_;
};

}  // namespace kelomar
