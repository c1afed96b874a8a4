#include "platform/device_credentials.h"

#include <fmt/format.h>

namespace zvn {
namespace {

constexpr std::string_view UnusableText = "it contains a line break or NUL character";

// The store's own texts for these two are D-Bus jargon ("The name org.freedesktop.secrets was
// not provided by any .service files", object paths): the user is told in words what is missing
// and what to do about it. Any other failure names what failed.
constexpr std::string_view NoServiceText =
    "no keyring answers on this desktop. Install and start GNOME Keyring, or enable another Secret Service "
    "such as KWallet's, then try again";
constexpr std::string_view NoKeyringText =
    "the desktop's default keyring is missing or locked. Unlock GNOME Keyring (or create a keyring when the "
    "desktop asks), or enable another Secret Service such as KWallet's, then try again";

std::string describe(CredentialError const& error, fmt::format_string<std::string const&> failed) {
    switch (error.kind) {
    case CredentialError::Kind::Unreachable:
        return fmt::format("Credential store is unavailable: {}.", NoServiceText);
    case CredentialError::Kind::NoKeyring: {
        std::string const missing{NoKeyringText};
        return fmt::format(failed, missing) + ".";
    }
    case CredentialError::Kind::Failed:
        break;
    }
    return fmt::format(failed, error.message);
}

}  // namespace

bool is_storable_credential(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::expected<std::optional<std::string>, std::string> DeviceCredentials::read_device_token() {
    std::uint64_t writes_before = 0;
    {
        std::lock_guard lock(mutex_);
        if (loaded_) {
            return credential_;
        }
        writes_before = writes_;
    }
    // Not remembered on failure: a keyring still locked at login must not make the computer look
    // disconnected for the rest of the session.
    auto value = load(CredentialAccount::DeviceToken);
    if (!value) {
        return value;
    }
    std::lock_guard lock(mutex_);
    if (writes_ != writes_before) {
        return credential_;
    }
    loaded_ = true;
    credential_ = *value;
    return value;
}

std::optional<std::string> DeviceCredentials::load_device_token() {
    return read_device_token().value_or(std::nullopt);
}

std::expected<void, std::string> DeviceCredentials::save_device_token(std::string_view token) {
    if (auto saved = save(CredentialAccount::DeviceToken, token); !saved) {
        return saved;
    }
    std::lock_guard lock(mutex_);
    loaded_ = true;
    credential_ = std::string(token);
    ++writes_;
    return {};
}

std::expected<void, std::string> DeviceCredentials::delete_device_token() {
    if (auto removed = store_.remove(CredentialAccount::DeviceToken); !removed) {
        return std::unexpected(describe(removed.error(), "Could not remove the computer credential: {}"));
    }
    std::lock_guard lock(mutex_);
    loaded_ = true;
    credential_.reset();
    ++writes_;
    return {};
}

std::expected<void, std::string> DeviceCredentials::save_pairing_secret(std::string_view secret) {
    return save(CredentialAccount::PairingSecret, secret);
}

std::expected<std::optional<std::string>, std::string> DeviceCredentials::load_pairing_secret() {
    return load(CredentialAccount::PairingSecret);
}

void DeviceCredentials::delete_pairing_secret() {
    (void)store_.remove(CredentialAccount::PairingSecret);
}

std::expected<void, std::string> DeviceCredentials::save(CredentialAccount account, std::string_view text) {
    if (!is_storable_credential(text)) {
        return std::unexpected(fmt::format("Could not save the computer credential: {}.", UnusableText));
    }
    if (auto saved = store_.save(account, text); !saved) {
        return std::unexpected(describe(saved.error(), "Could not save the computer credential: {}"));
    }
    return {};
}

// Text put there by something else that could not travel in a header is never handed out.
std::expected<std::optional<std::string>, std::string> DeviceCredentials::load(CredentialAccount account) {
    auto read = store_.load(account);
    if (!read) {
        return std::unexpected(describe(read.error(), "Could not read the credential store: {}"));
    }
    if (*read && !is_storable_credential(**read)) {
        return std::optional<std::string>{};
    }
    return std::move(*read);
}

}  // namespace zvn
