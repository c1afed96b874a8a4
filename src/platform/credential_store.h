#pragma once

// The operating system's credential store, reduced to what the program keeps there: the device
// credential and the secret of a pending pairing, each one text under a fixed account name.
//
// A store that cannot be reached (no session bus, no Secret Service, a locked keyring that will
// not open) is an error, never "nothing stored": treating it as absent would make a paired
// computer look disconnected.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zvn {

enum class CredentialAccount {
    DeviceToken,    // "device-token"
    PairingSecret,  // "pairing-secret"
};

// The account name under the service "com.zelvane.desktop".
[[nodiscard]] std::string_view credential_account_name(CredentialAccount account);

struct CredentialError {
    enum class Kind {
        Unreachable,  // no Secret Service answers on the session bus
        NoKeyring,    // it answers, but has no default keyring it could create or unlock (a prompt
                      // dismissed or none shown)
        Failed,       // the store answered, but the operation failed
    };
    Kind kind = Kind::Failed;
    std::string message;  // the store's own description of the problem
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored text, or nullopt when the account holds nothing.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, CredentialError> load(
        CredentialAccount account) = 0;
    // Creates or replaces the account's text.
    [[nodiscard]] virtual std::expected<void, CredentialError> save(CredentialAccount account,
                                                                    std::string_view secret) = 0;
    // Removing an account that holds nothing succeeds.
    [[nodiscard]] virtual std::expected<void, CredentialError> remove(CredentialAccount account) = 0;
};

// The Secret Service through libsecret (gnome-keyring, KWallet's bridge, KeePassXC...). Items are
// saved in the collection behind the "default" alias, whatever the desktop named it; without one,
// the service is asked to create it and a locked one to unlock it, each through the desktop's own
// prompt. No plaintext fallback: without a Secret Service every call answers Unreachable.
[[nodiscard]] std::unique_ptr<CredentialStore> make_libsecret_credential_store();

}  // namespace zvn
