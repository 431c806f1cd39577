// SPDX-License-Identifier: Apache-2.0
#include "platform/avahi_advertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <utility>

#include "platform/computer_name.h"
#include "platform/lan_service_type.h"

namespace kelomar {

// Avahi's callbacks, with access to the advertiser. They run on the poll
// thread with the lock held, or inside a call made under the lock.
struct AvahiAdvertiser::Callbacks {
    static void client(AvahiClient* client, AvahiClientState state, void* data) {
        auto& self = *static_cast<AvahiAdvertiser*>(data);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self.publish(client);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon is (re)establishing its host name; ours would be
                // announced under the old one, so it waits for S_RUNNING.
                if (self.group_ != nullptr) {
                    avahi_entry_group_reset(self.group_);
                    self.report(Event::withdrawn);
                }
                break;
            case AVAHI_CLIENT_FAILURE: {
                // Also reached when the daemon quits: a new client then
                // waits for the next one (the client alone never reconnects).
                const bool daemonLeft = avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED;
                avahi_client_free(client);  // frees the group too
                self.client_ = nullptr;
                self.group_ = nullptr;
                if (daemonLeft) {
                    self.report(Event::withdrawn);
                    self.connect();
                } else {
                    self.report(Event::failed);
                }
                break;
            }
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
        auto& self = *static_cast<AvahiAdvertiser*>(data);
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self.report(Event::registered);
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                self.report(Event::withdrawn);
                self.rename();
                self.publish(avahi_entry_group_get_client(group));
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self.report(Event::failed);
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }
};

AvahiAdvertiser::AvahiAdvertiser() : poll_(avahi_threaded_poll_new()) {
    if (poll_ != nullptr && avahi_threaded_poll_start(poll_) < 0) {
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
    }
}

AvahiAdvertiser::~AvahiAdvertiser() {
    if (poll_ == nullptr) {
        return;
    }
    // With the thread joined nothing can call the handler any more, and the
    // calls below need no lock.
    avahi_threaded_poll_stop(poll_);
    if (group_ != nullptr) {
        avahi_entry_group_free(group_);  // withdraws before returning
    }
    if (client_ != nullptr) {
        avahi_client_free(client_);
    }
    avahi_threaded_poll_free(poll_);
}

void AvahiAdvertiser::advertise(std::uint16_t port, const std::string& hostId, Handler handler) {
    if (poll_ == nullptr) {
        handler(Event::failed);
        return;
    }
    avahi_threaded_poll_lock(poll_);
    port_ = port;
    hostId_ = hostId;
    handler_ = std::move(handler);
    if (client_ == nullptr) {
        connect();  // publishes from the client callback once the daemon runs
    } else if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) {
        publish(client_);
    }
    avahi_threaded_poll_unlock(poll_);
}

void AvahiAdvertiser::connect() {
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                               Callbacks::client, this, &error);
    if (client_ == nullptr) {
        report(Event::failed);
    }
}

void AvahiAdvertiser::publish(AvahiClient* client) {
    // A fresh group rather than a reset one: events still queued for the
    // previous advertisement then die with its group.
    if (group_ != nullptr) {
        avahi_entry_group_free(group_);
    }
    group_ = avahi_entry_group_new(client, Callbacks::group, this);
    if (group_ == nullptr) {
        report(Event::failed);
        return;
    }
    if (name_.empty()) {
        name_ = computerName();
        if (!avahi_is_valid_service_name(name_.c_str())) {
            const char* host = avahi_client_get_host_name(client);
            name_ = host != nullptr ? host : "";
        }
    }
    const std::string txt = "id=" + hostId_;
    int result = 0;
    // The daemon refuses at once a name one of its own clients holds.
    while ((result = avahi_entry_group_add_service(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                name_.c_str(), kLanServiceType, nullptr, nullptr, port_, txt.c_str(), nullptr)) ==
           AVAHI_ERR_COLLISION) {
        rename();
    }
    if (result < 0 || avahi_entry_group_commit(group_) < 0) {
        report(Event::failed);
    }
}

void AvahiAdvertiser::rename() {
    char* alternative = avahi_alternative_service_name(name_.c_str());
    if (alternative != nullptr) {
        name_ = alternative;
        avahi_free(alternative);
    }
}

void AvahiAdvertiser::report(Event event) {
    handler_(event);
}

std::unique_ptr<ServiceAdvertiser> makeAvahiAdvertiser() {
    return std::make_unique<AvahiAdvertiser>();
}

}  // namespace kelomar
