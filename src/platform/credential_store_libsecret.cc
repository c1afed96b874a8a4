#include <libsecret/secret.h>

#include "platform/credential_store.h"

namespace zvn {
namespace {

constexpr char const* ServiceName = "com.zelvane.desktop";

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

CredentialError take_error(GError* error, CredentialError::Kind kind) {
    CredentialError out{kind, error != nullptr ? error->message : "unknown Secret Service error"};
    g_clear_error(&error);
    return out;
}

// Connecting first tells "no Secret Service reachable" apart from a failure of the operation:
// the callers report the two differently and never take the first for an empty store.
std::expected<void, CredentialError> connect() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) {
        return std::unexpected(take_error(error, CredentialError::Kind::Unreachable));
    }
    g_object_unref(service);
    return {};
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
        if (auto connected = connect(); !connected) {
            return connected;
        }
        std::string const text(secret);
        char const* label =
            account == CredentialAccount::DeviceToken ? "Zelvane Desktop device credential" : "Zelvane Desktop pairing secret";
        GError* error = nullptr;
        gboolean const stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label, text.c_str(),
                                                           nullptr, &error, "service", ServiceName, "account",
                                                           account_c_name(account), nullptr);
        if (!stored || error != nullptr) {
            return std::unexpected(take_error(error, CredentialError::Kind::Failed));
        }
        return {};
    }

    std::expected<void, CredentialError> remove(CredentialAccount account) override {
        if (auto connected = connect(); !connected) {
            return connected;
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
