// SPDX-License-Identifier: Apache-2.0
#include "platform/keyring_watch.h"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdlib>
#include <utility>

namespace kelomar {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
              gpointer onChange) {
    (*static_cast<const std::function<void()>*>(onChange))();
}

}  // namespace

KeyringWatch::KeyringWatch()
    : context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      cancel_(g_cancellable_new()) {}

KeyringWatch::~KeyringWatch() {
    if (thread_.joinable()) {
        g_cancellable_cancel(cancel_);
        // Queued on the loop's context, so it also ends a loop that has not
        // started running yet.
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }
    g_object_unref(cancel_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void KeyringWatch::start(std::function<void()> onChange) {
    thread_ = std::thread([this, onChange = std::move(onChange)] {
        pthread_setname_np(pthread_self(), "kelomar.keyring");
        run(onChange);
    });
}

void KeyringWatch::run(const std::function<void()>& onChange) {
    g_main_context_push_thread_default(context_);
    // Only an existing bus: without an address GLib would try to start one.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* bus = nullptr;
    if (address != nullptr && *address != '\0') {
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel_, nullptr);
    }
    if (bus != nullptr) {
        auto* callback = const_cast<std::function<void()>*>(&onChange);
        g_dbus_connection_signal_subscribe(bus, kSecretsName, nullptr, nullptr, nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onSignal, callback, nullptr);
        g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                           "NameOwnerChanged", "/org/freedesktop/DBus",
                                           kSecretsName, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                           callback, nullptr);
        // The bus applies match rules in order, so once this round trip
        // returns every later signal reaches us. A change between the
        // caller's own look and now would be missed: ask it to look again.
        GVariant* id = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_, nullptr);
        if (id != nullptr) {
            g_variant_unref(id);
            onChange();
        }
    }
    // Runs without a bus as well, until the destructor ends it.
    g_main_loop_run(loop_);
    if (bus != nullptr) {
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
}

}  // namespace kelomar
