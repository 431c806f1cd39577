// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelomar {

// Advertises the agent's LAN service with DNS-SD: type "_kelomar._tcp", the
// system's default service name (renamed on a collision the usual DNS-SD
// way), the given port, and one TXT entry "id=<hostId>".
//
// Threading: call from the main context. The handler may run on any thread
// (the DNS-SD library's own); it must post its work and return.
// Lifetime: destroying the advertiser withdraws the advertisement; the
// handler is never called after that.
class ServiceAdvertiser {
  public:
    enum class Event {
        registered,  // clients can now find the service
        withdrawn,   // taken down for a while (the daemon renames or restarts); it
                     // comes back by itself, with `registered`
        failed,      // the advertisement was lost for good; advertise again
    };
    using Handler = std::function<void(Event)>;

    virtual ~ServiceAdvertiser() = default;

    // Replaces any earlier advertisement. With no DNS-SD daemon running,
    // nothing is registered until one starts.
    virtual void advertise(std::uint16_t port, const std::string& hostId, Handler handler) = 0;
};

// The advertiser backed by avahi-daemon through the Avahi client library.
std::unique_ptr<ServiceAdvertiser> makeAvahiAdvertiser();

}  // namespace kelomar
