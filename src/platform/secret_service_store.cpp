#include "platform/secret_service_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace kelomar {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kService = "org.kelomar.dovevev";
constexpr const char* kLabel = "Kelomar Dovevev";
constexpr const char* kContentType = "application/octet-stream";
constexpr int kBusTimeoutMs = 1000;

const SecretSchema* schema() {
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

struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Asks the bus itself; absent when the call fails.
VariantPtr callBus(GDBusConnection* bus, const char* method, GVariant* parameters,
                   const char* replyType) {
    GError* error = nullptr;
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

bool secretsNameActivatable(GDBusConnection* bus) {
    VariantPtr reply = callBus(bus, "ListActivatableNames", nullptr, "(as)");
    if (!reply) {
        return false;
    }
    VariantPtr names(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, names.get());
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name)) {
        if (g_strcmp0(name, kSecretsName) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool SecretServiceStore::available() {
    // Without an address GLib would try to autolaunch a bus; we only want an existing one.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return false;
    }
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
    bool found = secretsNameOwned(bus.get()) || secretsNameActivatable(bus.get());
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return found;
}

StoredValue SecretServiceStore::read(std::string_view account) {
    std::string accountName(account);
    GError* error = nullptr;
    SecretValuePtr value(secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", kService, "account", accountName.c_str(), nullptr));
    // Without an error and a value the service answered that there is no
    // such item (or that its collection stays locked, when replacing it
    // fails as well).
    const bool failed = error != nullptr;
    g_clear_error(&error);
    if (!value) {
        return failed ? StoreReadError::unreadable : StoreReadError::notFound;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretBytes::copyOf({reinterpret_cast<const std::uint8_t*>(bytes), length});
}

bool SecretServiceStore::replace(std::string_view account, ByteView value) {
    std::string accountName(account);
    SecretValuePtr secret(secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                           static_cast<gssize>(value.size()), kContentType));
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, kLabel, secret.get(), nullptr, &error, "service",
        kService, "account", accountName.c_str(), nullptr);
    g_clear_error(&error);
    return stored;
}

}  // namespace kelomar
