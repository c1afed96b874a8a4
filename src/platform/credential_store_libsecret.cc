#include <libsecret/secret.h>

#include <memory>

#include "platform/credential_store.h"

namespace zvn {
namespace {

constexpr char const* ServiceName = "com.zelvane.desktop";
// What libsecret itself calls a default keyring it creates; the desktop's prompt shows it.
constexpr char const* NewKeyringLabel = "Default keyring";

// The account names are literals, so their data is NUL-terminated as libsecret needs.
char const* account_c_name(CredentialAccount account) {
    return credential_account_name(account).data();
}

// Items are matched through the schema, so libsecret also records and checks `xdg:schema`; an
// item some other program left with the same two attributes is not ours and is not read.
SecretSchema const* schema() {
    static SecretSchema const built = [] {
        SecretSchema s{};
        s.name = ServiceName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &built;
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, Unref>;
using CollectionPtr = std::unique_ptr<SecretCollection, Unref>;

// A keyring that is missing or locked reaches us as "no such object" (gnome-keyring answers the
// default alias with a "login" keyring that need not exist) or "is locked", in texts that name
// D-Bus object paths; the user can do something about it, so it is told apart from other failures.
bool means_no_keyring(GError const* error) {
    return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
           g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

CredentialError take_error(GError* error, CredentialError::Kind kind) {
    if (kind == CredentialError::Kind::Failed && error != nullptr && means_no_keyring(error)) {
        kind = CredentialError::Kind::NoKeyring;
    }
    CredentialError out{kind, error != nullptr ? error->message : "unknown Secret Service error"};
    if (kind == CredentialError::Kind::NoKeyring) {
        out.message = "the default keyring is missing or locked";
    }
    g_clear_error(&error);
    return out;
}

// Connecting first tells "no Secret Service reachable" apart from a failure of the operation:
// the callers report the two differently and never take the first for an empty store.
std::expected<ServicePtr, CredentialError> connect() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        return std::unexpected(take_error(error, CredentialError::Kind::Unreachable));
    }
    return ServicePtr{service};
}

// The object path of the collection behind the "default" alias. Storing through the alias path
// itself fails on a desktop whose service resolves the alias to a keyring that does not exist,
// so the alias is read here, and a missing default keyring is created and a locked one unlocked
// through the desktop's prompt. A dismissed prompt leaves it missing or locked: NoKeyring.
std::expected<std::string, CredentialError> default_collection_path(SecretService* service) {
    GError* error = nullptr;
    CollectionPtr collection{
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)};
    if (error != nullptr) return std::unexpected(take_error(error, CredentialError::Kind::Failed));
    if (!collection) {
        collection.reset(secret_collection_create_sync(service, NewKeyringLabel, SECRET_COLLECTION_DEFAULT,
                                                       SECRET_COLLECTION_CREATE_NONE, nullptr, &error));
        if (!collection) return std::unexpected(take_error(error, CredentialError::Kind::NoKeyring));
    }
    if (secret_collection_get_locked(collection.get())) {
        GList* objects = g_list_append(nullptr, collection.get());
        gint const unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &error);
        g_list_free(objects);
        if (unlocked < 1) return std::unexpected(take_error(error, CredentialError::Kind::NoKeyring));
    }
    return std::string{g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()))};
}

class LibsecretCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> load(CredentialAccount account) override {
        if (auto connected = connect(); !connected) {
            return std::unexpected(connected.error());
        }
        GError* error = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", ServiceName, "account",
                                                   account_c_name(account), nullptr);
        if (error != nullptr) {
            return std::unexpected(take_error(error, CredentialError::Kind::Failed));
        }
        if (found == nullptr) {
            return std::optional<std::string>{};
        }
        std::string value(found);
        secret_password_free(found);
        return std::optional<std::string>{std::move(value)};
    }

    std::expected<void, CredentialError> save(CredentialAccount account, std::string_view secret) override {
        auto service = connect();
        if (!service) {
            return std::unexpected(service.error());
        }
        auto collection = default_collection_path(service->get());
        if (!collection) {
            return std::unexpected(collection.error());
        }
        std::string const text(secret);
        char const* label =
            account == CredentialAccount::DeviceToken ? "Zelvane Desktop device credential" : "Zelvane Desktop pairing secret";
        GError* error = nullptr;
        gboolean const stored = secret_password_store_sync(schema(), collection->c_str(), label, text.c_str(), nullptr,
                                                           &error, "service", ServiceName, "account",
                                                           account_c_name(account), nullptr);
        if (!stored || error != nullptr) {
            return std::unexpected(take_error(error, CredentialError::Kind::Failed));
        }
        return {};
    }

    std::expected<void, CredentialError> remove(CredentialAccount account) override {
        if (auto connected = connect(); !connected) {
            return std::unexpected(connected.error());
        }
        GError* error = nullptr;
        // The answer "nothing was removed" is not a failure: the account is empty either way.
        secret_password_clear_sync(schema(), nullptr, &error, "service", ServiceName, "account",
                                   account_c_name(account), nullptr);
        if (error != nullptr) {
            return std::unexpected(take_error(error, CredentialError::Kind::Failed));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_libsecret_credential_store() {
    return std::make_unique<LibsecretCredentialStore>();
}

}  // namespace zvn
