// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

#include "platform/service_advertiser.h"

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace kelomar {

// The advertiser on avahi-daemon, reached over the system bus by the Avahi
// client library. The service is named after computerName() (Avahi's host
// name when that is no valid DNS-SD name) and renamed "<name> #2" and so on
// on a collision; the name sticks for later advertise() calls.
//
// While no daemon runs the advertisement waits for one, and when the daemon
// restarts it is registered again: the handler hears `registered` each time.
// `failed` means the system bus is unreachable (reported from advertise()
// itself) or the daemon refused or lost the service.
//
// Threading: advertise() and destruction from one thread at a time; the
// handler runs on the advertiser's own thread, except that advertise() may
// call it directly with `failed`. Lifetime: the destructor withdraws the
// service and joins the thread before returning.
class AvahiAdvertiser final : public ServiceAdvertiser {
  public:
    AvahiAdvertiser();
    ~AvahiAdvertiser() override;
    AvahiAdvertiser(const AvahiAdvertiser&) = delete;
    AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

    void advertise(std::uint16_t port, const std::string& hostId, Handler handler) override;

  private:
    struct Callbacks;

    // All below run with the poll locked, or on its thread, which holds the
    // lock while dispatching; the members are guarded the same way.
    void connect();
    void publish(AvahiClient* client);
    void rename();
    void report(Event event);

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::string name_;
    std::uint16_t port_ = 0;
    std::string hostId_;
    Handler handler_;
};

}  // namespace kelomar
