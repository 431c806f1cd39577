// SPDX-License-Identifier: Apache-2.0
#include "platform/secret_service_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

namespace kelomar {
namespace {

// Keeps byte values in the desktop's Secret Service, filed under a fixed service name and an
// account, and declines what is locked rather than unlock it. The calls read, remove and writtenAt
// start from search, which yields either an unlocked item or the reason for having none; replace
// connects by itself and checks the default collection first. These share the process-wide
// libsecret connection, while available asks the bus over a connection of its own that it closes
// again. GLib's errors are freed and reduced to a StoreReadError, false or an absent value.
constexpr const char* kSecretsName = "org.freedesktop.secrets";
// Written into each item's attributes: another value here would leave items already stored
// unfound.
constexpr const char* kService = "org.kelomar.dovevev";
constexpr const char* kLabel = "Kelomar Dovevev";
constexpr const char* kContentType = "application/octet-stream";
constexpr int kBusTimeoutMs = 1000;

const SecretSchema* schema() {
    // Static, so the pointer returned stays valid; the entry with a null name ends the attribute
    // list. With SECRET_SCHEMA_NONE the schema's name is matched too, so renaming it would hide
    // the items stored so far.
    static const SecretSchema kSchema = {
        "org.kelomar.Dovevev",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &kSchema;
}

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ServicePtr = ObjectPtr<SecretService>;
using ItemPtr = ObjectPtr<SecretItem>;

// An unlocked item of the account with its secret loaded, or why there is none.
using Search = std::variant<ItemPtr, StoreReadError>;

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Asks the bus itself; absent when the call fails.
VariantPtr callBus(GDBusConnection* bus, const char* method, GVariant* parameters,
                   const char* replyType) {
    GError* error = nullptr;
    // GLib checks the reply against replyType and fails the call when it differs, so callers can
    // unpack without checking again. A floating parameters value is taken over by the call.
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
        &error));
    g_clear_error(&error);
    return reply;
}

bool secretsNameOwned(GDBusConnection* bus) {
    VariantPtr reply = callBus(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), "(b)");
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply.get(), "(b)", &owned);
    }
    return owned;
}

// A service that is not running yet still counts when the bus can start it on demand.
bool secretsNameActivatable(GDBusConnection* bus) {
    VariantPtr reply = callBus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!reply) {
        return false;
    }
    VariantPtr names(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, names.get());
    const gchar* name = nullptr;
    // The "&s" format lends a pointer into names instead of a copy, so leaving the loop early has
    // nothing to free.
    while (g_variant_iter_next(&iter, "&s", &name)) {
        if (g_strcmp0(name, kSecretsName) == 0) {
            return true;
        }
    }
    return false;
}

bool hasBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr && *address != '\0';
}

// The process's shared connection to the service; null when there is no
// bus address or the service cannot be reached.
ServicePtr connect() {
    if (!hasBusAddress()) {
        return nullptr;
    }
    GError* error = nullptr;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    g_clear_error(&error);
    return service;
}

void freeItems(GList* items) {
    g_list_free_full(items, g_object_unref);
}

// Locked items are listed but neither unlocked nor loaded: unlocking could prompt.
Search search(std::string_view account) {
    ServicePtr service = connect();
    if (!service) {
        return StoreReadError::unreadable;
    }
    // A string_view need not end in a null character, which the C call relies on.
    std::string accountName(account);
    GHashTable* attributes = secret_attributes_build(schema(), "service", kService, "account",
                                                     accountName.c_str(), nullptr);
    GError* error = nullptr;
    std::unique_ptr<GList, decltype(&freeItems)> items(
        secret_service_search_sync(
            service.get(), schema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
            &error),
        &freeItems);
    g_hash_table_unref(attributes);
    // Noted before the error is cleared: an empty list alone would not tell a failed search from
    // an account without items.
    const bool failed = error != nullptr;
    g_clear_error(&error);
    if (failed) {
        return StoreReadError::unreadable;
    }
    bool anyLocked = false;
    // Goes past locked items, so one unlocked item is enough: of a locked and then an unlocked one
    // the second is returned, and locked is reported only when there is nothing else.
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        if (secret_item_get_locked(item)) {
            anyLocked = true;
        } else {
            // The list gives up its references when this function returns, so the item needs one
            // of its own.
            return ItemPtr(SECRET_ITEM(g_object_ref(item)));
        }
    }
    return anyLocked ? StoreReadError::locked : StoreReadError::notFound;
}

}  // namespace

bool SecretServiceStore::available() {
    // Without an address GLib would try to autolaunch a bus; we only want an existing one.
    if (!hasBusAddress()) {
        return false;
    }
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A private connection, so the answer reflects the current address rather
    // than a cached process-wide bus.
    GError* error = nullptr;
    ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_clear_error(&error);
    if (!bus) {
        return false;
    }
    // Neither question starts the service. The second is asked only when the first finds no owner
    // of the name.
    bool found = secretsNameOwned(bus.get()) || secretsNameActivatable(bus.get());
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return found;
}

StoredValue SecretServiceStore::read(std::string_view account) {
    Search found = search(account);
    if (const StoreReadError* error = std::get_if<StoreReadError>(&found)) {
        return *error;
    }
    SecretValuePtr value(secret_item_get_secret(std::get<ItemPtr>(found).get()));
    if (!value) {
        return StoreReadError::unreadable;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copied because the bytes belong to value, which is released on return.
    return SecretBytes::copyOf({reinterpret_cast<const std::uint8_t*>(bytes), length});
}

bool SecretServiceStore::replace(std::string_view account, ByteView value) {
    ServicePtr service = connect();
    if (!service) {
        return false;
    }
    // Storing into a locked collection would prompt the user to unlock it.
    GError* error = nullptr;
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    g_clear_error(&error);
    // There may be no default collection even without an error, hence the null check.
    if (!collection || secret_collection_get_locked(collection.get())) {
        return false;
    }
    std::string accountName(account);
    SecretValuePtr secret(secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                           static_cast<gssize>(value.size()), kContentType));
    // libsecret overwrites an item in this collection that has the same attributes, so storing
    // again for an account does not add a second one.
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, kLabel, secret.get(), nullptr, &error, "service",
        kService, "account", accountName.c_str(), nullptr);
    g_clear_error(&error);
    return stored;
}

bool SecretServiceStore::remove(std::string_view account) {
    // Every item of the account, so that none is left to load later; a
    // locked one cannot be deleted without a prompt.
    for (;;) {
        // Searches afresh after each deletion, and succeeds only once nothing is found. With two
        // unlocked items and a locked one, both unlocked ones are deleted, then locked comes back
        // and the result is false.
        Search found = search(account);
        if (const StoreReadError* error = std::get_if<StoreReadError>(&found)) {
            return *error == StoreReadError::notFound;
        }
        GError* error = nullptr;
        const gboolean deleted =
            secret_item_delete_sync(std::get<ItemPtr>(found).get(), nullptr, &error);
        g_clear_error(&error);
        if (!deleted) {
            return false;
        }
    }
}

std::optional<std::chrono::system_clock::time_point> SecretServiceStore::writtenAt(
    std::string_view account) {
    Search found = search(account);
    if (!std::holds_alternative<ItemPtr>(found)) {
        return std::nullopt;
    }
    // libsecret gives seconds since the Unix epoch, which is also where system_clock counts from.
    const guint64 modified = secret_item_get_modified(std::get<ItemPtr>(found).get());
    return std::chrono::system_clock::time_point(std::chrono::seconds(modified));
}

}  // namespace kelomar
