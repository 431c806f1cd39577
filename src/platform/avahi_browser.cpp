#include "platform/avahi_browser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace kelomar {
namespace {

constexpr const char* kServiceType = "_kelomar._tcp";
constexpr AvahiIfIndex kEveryInterface = -1;
constexpr AvahiProtocol kEveryProtocol = -1;

// The value of the TXT entry `key`; empty when there is none.
std::string txtValue(AvahiStringList* txt, const char* key) {
    AvahiStringList* entry = avahi_string_list_find(txt, key);
    char* name = nullptr;
    char* value = nullptr;
    if (entry == nullptr || avahi_string_list_get_pair(entry, &name, &value, nullptr) < 0) {
        return {};
    }
    std::string text = value != nullptr ? value : "";
    avahi_free(name);
    avahi_free(value);
    return text;
}

}  // namespace

// Avahi's callbacks, on the poll thread with the lock held. Browsers and
// resolvers left over are freed with the client.
struct AvahiBrowser::Callbacks {
    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags, void* data) {
        auto& self = *static_cast<AvahiBrowser*>(data);
        if (event == AVAHI_BROWSER_NEW) {
            avahi_service_resolver_new(self.client_, interface, protocol, name, type, domain,
                                       protocol, static_cast<AvahiLookupFlags>(0), resolved, data);
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*,
                         const char*, const AvahiAddress* address, std::uint16_t port,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
        auto& self = *static_cast<AvahiBrowser*>(data);
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            self.found_({.hostId = txtValue(txt, "id"),
                         .address = text,
                         .interface = static_cast<std::uint32_t>(interface),
                         .port = port});
        }
        avahi_service_resolver_free(resolver);
    }
};

AvahiBrowser::AvahiBrowser() : poll_(avahi_threaded_poll_new()) {}

AvahiBrowser::~AvahiBrowser() {
    if (poll_ == nullptr) {
        return;
    }
    // With the thread joined nothing can call the handler any more.
    avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) {
        avahi_client_free(client_);
    }
    avahi_threaded_poll_free(poll_);
}

bool AvahiBrowser::browse(Handler found) {
    if (poll_ == nullptr) {
        return false;
    }
    found_ = std::move(found);
    // Set up before the thread runs, so that no lock is needed yet.
    // A search is short: the daemon's later comings and goings do not matter.
    auto ignoreState = [](AvahiClient*, AvahiClientState, void*) {};
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0),
                               ignoreState, nullptr, &error);
    if (client_ == nullptr ||
        avahi_service_browser_new(client_, kEveryInterface, kEveryProtocol, kServiceType, nullptr,
                                  static_cast<AvahiLookupFlags>(0), Callbacks::browsed,
                                  this) == nullptr) {
        return false;
    }
    return avahi_threaded_poll_start(poll_) >= 0;
}

std::unique_ptr<ServiceBrowser> makeAvahiBrowser() {
    return std::make_unique<AvahiBrowser>();
}

}  // namespace kelomar
