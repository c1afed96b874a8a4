/*
 * Keeps the device credential in the store and in a cache, and passes the pairing secret straight
 * through to the store. Texts are checked with is_storable_credential both before a save and after
 * a load. For the device credential, saves and deletes go to the store first, then update the
 * cache and raise `writes_` under the mutex; a load that was reading the store meanwhile compares
 * that counter to learn whether its answer is outdated.
 */
#include "pairing/device_credentials.h"

#include <fmt/format.h>

namespace zvn {
namespace {

constexpr std::string_view UnusableText = "it contains a line break or NUL character";

}  // namespace

bool is_storable_credential(std::string_view text) {
    // The explicit length 3 matters: built from the literal alone, the view would end before the
    // NUL and search for CR and LF only. Empty text passes.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<std::string> DeviceCredentials::load_device_token() {
    std::uint64_t writes_before = 0;
    {
        std::lock_guard lock(mutex_);
        if (loaded_) {
            return credential_;
        }
        writes_before = writes_;
    }
    auto read = store_.load(CredentialAccount::DeviceToken);
    if (!read) {
        // Not remembered: a keyring still locked at login must not make the computer look
        // disconnected for the rest of the session.
        return std::nullopt;
    }
    std::optional<std::string> value = std::move(*read);
    // An unusable stored value is treated as absent, and that answer is cached like any other.
    if (value && !is_storable_credential(*value)) {
        value.reset();
    }
    std::lock_guard lock(mutex_);
    // With `writes_` at 0 when the load began, a save during the store read makes it 1. The values
    // differ, so the saved credential is returned and the older one read from the store is
    // dropped.
    if (writes_ != writes_before) {
        return credential_;
    }
    loaded_ = true;
    credential_ = value;
    return value;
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

void DeviceCredentials::delete_device_token() {
    // A failed delete is not reported: the process forgets the credential regardless, and one the
    // store kept reappears only at the next start.
    (void)store_.remove(CredentialAccount::DeviceToken);
    std::lock_guard lock(mutex_);
    loaded_ = true;
    credential_.reset();
    ++writes_;
}

std::expected<void, std::string> DeviceCredentials::save_pairing_secret(std::string_view secret) {
    return save(CredentialAccount::PairingSecret, secret);
}

std::optional<std::string> DeviceCredentials::load_pairing_secret() {
    auto read = store_.load(CredentialAccount::PairingSecret);
    // A store failure, a missing entry and an unusable text all give nullopt, so the caller cannot
    // tell them apart.
    if (!read || !*read || !is_storable_credential(**read)) {
        return std::nullopt;
    }
    return std::move(*read);
}

void DeviceCredentials::delete_pairing_secret() {
    (void)store_.remove(CredentialAccount::PairingSecret);
}

std::expected<void, std::string> DeviceCredentials::save(CredentialAccount account, std::string_view text) {
    if (!is_storable_credential(text)) {
        return std::unexpected(fmt::format("Could not save the computer credential: {}.", UnusableText));
    }
    auto saved = store_.save(account, text);
    if (saved) {
        return {};
    }
    auto const& error = saved.error();
    if (error.kind == CredentialError::Kind::Unreachable) {
        return std::unexpected(fmt::format("Credential store is unavailable: {}", error.message));
    }
    return std::unexpected(fmt::format("Could not save the computer credential: {}", error.message));
}

}  // namespace zvn
