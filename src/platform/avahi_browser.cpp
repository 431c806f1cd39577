// SPDX-License-Identifier: Apache-2.0
#include "platform/avahi_browser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <mutex>
#include <thread>

#include "platform/lan_service_type.h"

namespace kelomar {
namespace {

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

// What the poll thread uses. It outlives the browser until the thread that
// stops the poll and frees the client is done with it.
struct AvahiBrowser::State {
    AvahiThreadedPoll* poll = avahi_threaded_poll_new();
    AvahiClient* client = nullptr;  // guarded by the poll's lock
    std::mutex mutex;               // held only to call or clear `found`
    Handler found;
};

// Avahi's callbacks, on the poll thread with the lock held. Browsers and
// resolvers left over are freed with the client.
struct AvahiBrowser::Callbacks {
    static void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags, void* data) {
        auto& state = *static_cast<State*>(data);
        if (event == AVAHI_BROWSER_NEW) {
            avahi_service_resolver_new(state.client, interface, protocol, name, type, domain,
                                       protocol, static_cast<AvahiLookupFlags>(0), resolved, data);
        }
    }

    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*,
                         const char*, const AvahiAddress* address, std::uint16_t port,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
        auto& state = *static_cast<State*>(data);
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
            char text[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(text, sizeof text, address);
            std::lock_guard lock(state.mutex);
            if (state.found) {
                state.found({.hostId = txtValue(txt, "id"),
                             .address = text,
                             .interface = static_cast<std::uint32_t>(interface),
                             .port = port});
            }
        }
        avahi_service_resolver_free(resolver);
    }
};

AvahiBrowser::AvahiBrowser() : state_(std::make_unique<State>()) {}

AvahiBrowser::~AvahiBrowser() {
    if (state_->poll == nullptr) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->found = nullptr;
    }
    // Stopping waits for the callback under way, which may be waiting on the
    // daemon, and freeing the client takes a round trip to it per browser and
    // resolver: the caller (a connection being made) waits for neither.
    std::thread([state = std::move(state_)] {
        avahi_threaded_poll_stop(state->poll);
        if (state->client != nullptr) {
            avahi_client_free(state->client);
        }
        avahi_threaded_poll_free(state->poll);
    }).detach();
}

bool AvahiBrowser::browse(Handler found) {
    State& state = *state_;
    if (state.poll == nullptr) {
        return false;
    }
    state.found = std::move(found);
    // Set up before the thread runs, so that no lock is needed yet.
    // A search is short: the daemon's later comings and goings do not matter.
    auto ignoreState = [](AvahiClient*, AvahiClientState, void*) {};
    int error = 0;
    state.client = avahi_client_new(avahi_threaded_poll_get(state.poll),
                                    static_cast<AvahiClientFlags>(0), ignoreState, nullptr, &error);
    if (state.client == nullptr ||
        avahi_service_browser_new(state.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                  kLanServiceType, nullptr, static_cast<AvahiLookupFlags>(0),
                                  Callbacks::browsed, &state) == nullptr) {
        return false;
    }
    return avahi_threaded_poll_start(state.poll) >= 0;
}

std::unique_ptr<ServiceBrowser> makeAvahiBrowser() {
    return std::make_unique<AvahiBrowser>();
}

}  // namespace kelomar
