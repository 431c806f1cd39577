// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "agent/main_hops.h"
#include "agent/timing.h"
#include "pipes/asio.h"
#include "platform/service_advertiser.h"

namespace kelomar {

class IdentityWait;
class LanListener;
class SessionTable;

// The agent on the local network: the LAN listener, whose connections go to
// the session table, and its DNS-SD advertisement. A listener that fails, or
// cannot be opened, is replaced after the restart delay; an advertisement
// that fails is tried again on the same port; and a missing registration is
// told as a missing permission.
//
// Threading: main context, where every member lives; the listener lives on
// the work queue, where the connections it accepts are admitted.
// Lifetime: owned through std::shared_ptr (see `create`). The main queue,
// the identity and the table must outlive it; the work queue too, until its
// thread has stopped.
class LanPresence : public MainHops<LanPresence> {
    // Only `create` can make one: its callbacks hold it weakly.
    struct PassKey {
        explicit PassKey() = default;
    };

  public:
    // Listens on `port` (0: one the system chooses), advertising the host id
    // of `identity`. `changed` is told, on the main context, whenever the
    // state, the problem or the port changes.
    static std::shared_ptr<LanPresence> create(MainQueue& mainQueue, asio::any_io_executor work,
                                               std::unique_ptr<ServiceAdvertiser> advertiser,
                                               std::uint16_t port, const IdentityWait& identity,
                                               SessionTable& table, const Timing& timing,
                                               std::function<void()> changed);

    // Opens a new listener, serving with the identity's keys as they are
    // now, and advertises it. The identity must be there.
    void start();
    // Stops accepting on the current listener, on the work queue before
    // anything posted there after this call, and reads as starting from then
    // on; `start`, which opens the next one, tells `changed`.
    void stop();

    LANState state() const { return lanState_; }
    // Why there is no listener, with LANState::unavailable (localized).
    const std::string& problem() const { return lanProblem_; }
    // The port the listener accepts on; absent while there is none.
    std::optional<std::uint16_t> port() const { return lanPort_; }

    // Public for std::make_shared only; call `create`.
    LanPresence(PassKey, MainQueue& mainQueue, asio::any_io_executor work,
                std::unique_ptr<ServiceAdvertiser> advertiser, std::uint16_t port,
                const IdentityWait& identity, SessionTable& table, const Timing& timing,
                std::function<void()> changed);

  private:
    // While the listener of `generation` is the current one.
    static auto listenerIsCurrent(Generation generation);
    void onListenerFailed(Generation generation);
    void advertise(Generation generation);
    void schedulePermissionCheck(Generation generation);
    void onAdvertisingFailed(Generation generation);
    void onAdvertisementWithdrawn(Generation generation);
    void setLANState(LANState state);

    const asio::any_io_executor work_;
    const std::uint16_t lanPortWanted_;
    const IdentityWait& identity_;
    // Reached only on the work queue, where the listener hands it connections.
    SessionTable& table_;
    const Timing timing_;
    const std::function<void()> changed_;
    std::unique_ptr<ServiceAdvertiser> advertiser_;
    // Made on the main context and handed to the work queue, which alone
    // starts and cancels it.
    std::shared_ptr<LanListener> listener_;
    Generation listenerGeneration_ = 0;
    LANState lanState_ = LANState::starting;
    std::string lanProblem_;
    std::optional<std::uint16_t> lanPort_;
};

}  // namespace kelomar
