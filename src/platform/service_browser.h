// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelomar {

// An agent's LAN service as a client on the network finds it.
struct FoundService {
    std::string hostId;           // its TXT "id"; empty when it has none
    std::string address;          // numeric IPv4 or IPv6 address
    std::uint32_t interface = 0;  // where it was found; scopes a link-local address
    std::uint16_t port = 0;
};

// Looks for the agents' services of type "_kelomar._tcp" with DNS-SD and
// resolves each one found.
//
// Threading: call browse() from one thread; the handler may run on any
// thread (the DNS-SD library's own), so it must post its work and return.
// Lifetime: destroying the browser stops it; the handler is never called
// after that.
class ServiceBrowser {
  public:
    using Handler = std::function<void(const FoundService& service)>;

    virtual ~ServiceBrowser() = default;

    // Starts browsing; `found` hears each service resolved, as many times as
    // it is found (once per interface and address family, say). False, and
    // nothing will be found, when no DNS-SD daemon can be reached. Call once.
    virtual bool browse(Handler found) = 0;
};

// The browser backed by avahi-daemon through the Avahi client library.
std::unique_ptr<ServiceBrowser> makeAvahiBrowser();

}  // namespace kelomar
