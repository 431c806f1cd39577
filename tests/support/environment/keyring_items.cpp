// SPDX-License-Identifier: Apache-2.0
#include "support/environment/keyring_items.h"

#include <libsecret/secret.h>

#include <cstdlib>

#include "platform/secret_service_store.h"

namespace kelomar::test {
namespace {

// Counting and clearing match on these two names, so items stored under others are neither counted
// nor removed.
constexpr const char* kSchemaName = "org.kelomar.Dovevev";
constexpr const char* kService = "org.kelomar.dovevev";

// Static, so the pointer stays valid for libsecret; the entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &kSchema;
}

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";

// Calls the keyring over the process's session bus connection; null on failure.
GVariant* callKeyring(const char* interface, const char* method, GVariant* parameters,
                      const char* replyType) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    // Takes over the floating `parameters`. A reply of another type than `replyType` counts as an
    // error and gives null; -1 means the default time-out. The caller has to unref the reply.
    GVariant* reply = g_dbus_connection_call_sync(bus, kSecrets, kServicePath, interface, method,
                                                  parameters, G_VARIANT_TYPE(replyType),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_clear_error(&error);
    // The session bus connection is shared within the process, so this only gives back one
    // reference.
    g_object_unref(bus);
    return reply;
}

std::optional<std::string> defaultCollection() {
    GVariant* reply = callKeyring("org.freedesktop.Secret.Service", "ReadAlias",
                                  g_variant_new("(s)", "default"), "(o)");
    if (reply == nullptr) {
        return std::nullopt;
    }
    const gchar* path = nullptr;
    // "&o" borrows the path from the reply, so it is copied into `collection` before the reply is
    // released.
    g_variant_get(reply, "(&o)", &path);
    std::optional<std::string> collection;
    // The service answers "/" when no collection has the alias.
    if (std::string_view(path) != "/") {
        collection = path;
    }
    g_variant_unref(reply);
    return collection;
}

}  // namespace

std::optional<std::string> keyringUnavailableReason() {
    const char* state = std::getenv("KELOMAR_TEST_KEYRING");
    if (state == nullptr) {
        return "not run under with_keyring.sh, which provides a private keyring";
    }
    // Any other value is itself the reason, and is returned as the text to show.
    if (std::string_view(state) != "ready") {
        return state;
    }
    // Asked last, so the store is tried only once the private keyring is reported ready.
    if (!SecretServiceStore::available()) {
        return "SecretServiceStore::available() is false on the private session bus";
    }
    return std::nullopt;
}

std::size_t keyringItemCount(std::string_view account) {
    // Asked over the bus rather than through libsecret's search, which builds
    // (and leaks a little of) a proxy per item found.
    std::string accountName(account);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return 0;
    }
    // Started only after the bus is there, so the early return has no builder to clear. An item
    // must carry all three attributes to match; libsecret keeps the schema's name under
    // "xdg:schema". g_variant_new below uses the builder up.
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", kSchemaName);
    g_variant_builder_add(&attributes, "{ss}", "service", kService);
    g_variant_builder_add(&attributes, "{ss}", "account", accountName.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &attributes),
        G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(bus);
    if (reply == nullptr) {
        // Zero thus stands for a failed call as well as for no items.
        return 0;
    }
    std::size_t count = 0;
    // The reply holds two arrays of paths: two unlocked items and one locked give 3. Each child
    // value is a new reference and is released in turn.
    for (gsize list = 0; list < 2; ++list) {  // unlocked, then locked
        GVariant* paths = g_variant_get_child_value(reply, list);
        count += g_variant_n_children(paths);
        g_variant_unref(paths);
    }
    g_variant_unref(reply);
    return count;
}

void clearKeyringItems() {
    GError* error = nullptr;
    // No account is named, so items of any account match as long as schema and service do.
    // libsecret removes unlocked items only.
    secret_password_clear_sync(schema(), nullptr, &error, "service", kService, nullptr);
    g_clear_error(&error);
}

bool lockKeyring() {
    const std::optional<std::string> collection = defaultCollection();
    if (!collection) {
        return false;
    }
    const gchar* paths[] = {collection->c_str()};
    // "@ao" takes the ready array of one path. True means that the call was answered; the lists in
    // the reply are not looked at.
    GVariant* reply = callKeyring("org.freedesktop.Secret.Service", "Lock",
                                  g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)");
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    return reply != nullptr;
}

// Opens a session, wraps the password as a secret of that session and hands it to gnome-keyring's
// own interface, which unlocks without a prompt. That interface belongs to gnome-keyring, so
// another secret service would make this return false.
bool unlockKeyring() {
    const std::optional<std::string> collection = defaultCollection();
    GVariant* opened =
        collection ? callKeyring("org.freedesktop.Secret.Service", "OpenSession",
                                 g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)")
                   : nullptr;
    if (opened == nullptr) {
        return false;
    }
    const gchar* session = nullptr;
    GVariant* output = nullptr;
    // `output` is a new reference, but `session` points into `opened`, which must therefore stay
    // alive until the password is built.
    g_variant_get(opened, "(v&o)", &output, &session);
    const guchar none = 0;
    const guchar newline = '\n';  // the line with_keyring.sh gave the daemon
    // A secret is the session, the cipher's parameters, the value and its content type. A plain
    // session has no parameters, so that array has length 0 and `none` only supplies a valid
    // address. The value is the single newline byte. The floating result is taken over by the
    // call's parameters below.
    GVariant* password = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, &none, 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, &newline, 1, 1), "text/plain");
    GVariant* reply = callKeyring(
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", collection->c_str(), password), "()");
    g_variant_unref(output);
    g_variant_unref(opened);
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
    return reply != nullptr;
}

}  // namespace kelomar::test
