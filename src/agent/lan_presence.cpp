// SPDX-License-Identifier: Apache-2.0
#include "agent/lan_presence.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "agent/identity_wait.h"
#include "agent/lan_listener.h"
#include "agent/session_table.h"
#include "pipes/framed_tcp_pipe.h"

namespace kelomar {
namespace {

// Who a LAN connection comes from, for the per-source bound on handshakes:
// its address, and for IPv6 its /64, which one host may fill with addresses.
std::string sourceOf(const tcp::socket& socket) {
    boost::system::error_code error;
    asio::ip::address address = socket.remote_endpoint(error).address();
    if (error) {
        return {};
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    } else if (address.is_v6()) {
        asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        address = asio::ip::address_v6(bytes);
    }
    return address.to_string();
}

}  // namespace

std::shared_ptr<LanPresence> LanPresence::create(MainQueue& mainQueue, asio::any_io_executor work,
                                                 std::unique_ptr<ServiceAdvertiser> advertiser,
                                                 std::uint16_t port, const IdentityWait& identity,
                                                 SessionTable& table, const Timing& timing,
                                                 std::function<void()> changed) {
    return std::make_shared<LanPresence>(PassKey(), mainQueue, std::move(work),
                                         std::move(advertiser), port, identity, table, timing,
                                         std::move(changed));
}

LanPresence::LanPresence(PassKey, MainQueue& mainQueue, asio::any_io_executor work,
                         std::unique_ptr<ServiceAdvertiser> advertiser, std::uint16_t port,
                         const IdentityWait& identity, SessionTable& table, const Timing& timing,
                         std::function<void()> changed)
    : MainHops(mainQueue),
      work_(std::move(work)),
      lanPortWanted_(port),
      identity_(identity),
      table_(table),
      timing_(timing),
      changed_(std::move(changed)),
      advertiser_(std::move(advertiser)) {}

auto LanPresence::listenerIsCurrent(Generation generation) {
    return [generation](const LanPresence& self) { return generation == self.listenerGeneration_; };
}

void LanPresence::setLANState(LANState state) {
    if (lanState_ != state) {
        lanState_ = state;
        changed_();
    }
}

// A listener that cannot be opened (no free port, no socket for this
// process) is said as it is and tried again, as a failed one is.
void LanPresence::start() {
    const Generation generation = ++listenerGeneration_;
    auto opened = LanListener::open(work_, lanPortWanted_);
    if (const LanListenerError* error = std::get_if<LanListenerError>(&opened)) {
        listener_.reset();
        lanPort_.reset();
        if (lanState_ != LANState::unavailable || lanProblem_ != error->description()) {
            lanProblem_ = error->description();
            lanState_ = LANState::unavailable;
            changed_();
        }
        onMainAfter(timing_.listenerRestartDelay, listenerIsCurrent(generation),
                    [](LanPresence& self) { self.start(); });
        return;
    }
    listener_ = std::move(std::get<std::shared_ptr<LanListener>>(opened));
    lanPort_ = listener_->port();
    lanProblem_.clear();
    lanState_ = LANState::starting;

    auto onFailure = onMain(listenerIsCurrent(generation),
                            [generation](LanPresence& self) { self.onListenerFailed(generation); });
    // Accepted connections are admitted where they arrive, on the work queue,
    // whose thread stops before the table goes.
    asio::post(work_, [&table = table_, listener = listener_,
                       keys = SessionTable::keysOf(*identity_.identity()), onFailure,
                       keepAlive = timing_.session.clientKeepAlive] {
        listener->start(
            [&table, keys, keepAlive](tcp::socket socket) {
                const std::string source = sourceOf(socket);
                table.add(std::make_shared<FramedTCPPipe>(std::move(socket), keepAlive), Route::lan,
                          source, *keys, std::nullopt);
            },
            onFailure);
    });
    advertise(generation);
    schedulePermissionCheck(generation);
    changed_();
}

void LanPresence::stop() {
    asio::post(work_, [listener = listener_] {
        if (listener) {
            listener->cancel();
        }
    });
    lanState_ = LANState::starting;
}

void LanPresence::advertise(Generation generation) {
    advertiser_->advertise(listener_->port(), identity_.identity()->hostId(),
                           onMain(listenerIsCurrent(generation),
                                  [generation](LanPresence& self, ServiceAdvertiser::Event event) {
                                      switch (event) {
                                          case ServiceAdvertiser::Event::registered:
                                              self.setLANState(LANState::visible);
                                              break;
                                          case ServiceAdvertiser::Event::withdrawn:
                                              self.onAdvertisementWithdrawn(generation);
                                              break;
                                          case ServiceAdvertiser::Event::failed:
                                              self.onAdvertisementWithdrawn(generation);
                                              self.onAdvertisingFailed(generation);
                                              break;
                                      }
                                  }));
}

// Clients cannot find a withdrawn service: the row says so until it is back.
void LanPresence::onAdvertisementWithdrawn(Generation generation) {
    if (generation == listenerGeneration_ && lanState_ == LANState::visible) {
        setLANState(LANState::starting);
        schedulePermissionCheck(generation);
    }
}

// Clients that cannot resolve the service cannot find us: without a
// registration soon after the listener is up, tell the user.
void LanPresence::schedulePermissionCheck(Generation generation) {
    onMainAfter(timing_.permissionCheckDelay, listenerIsCurrent(generation), [](LanPresence& self) {
        if (self.lanState_ == LANState::starting) {
            self.setLANState(LANState::needsPermission);
        }
    });
}

// The listener still works when DNS-SD does not (avahi-daemon stopped or
// absent): it keeps its port, and only the advertisement is tried again.
void LanPresence::onAdvertisingFailed(Generation generation) {
    if (generation != listenerGeneration_) {
        return;
    }
    onMainAfter(timing_.listenerRestartDelay, listenerIsCurrent(generation),
                [generation](LanPresence& self) { self.advertise(generation); });
}

void LanPresence::onListenerFailed(Generation generation) {
    if (generation != listenerGeneration_) {
        return;
    }
    setLANState(LANState::starting);
    onMainAfter(timing_.listenerRestartDelay, listenerIsCurrent(generation),
                [](LanPresence& self) { self.start(); });
}

}  // namespace kelomar
