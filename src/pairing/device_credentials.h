#pragma once

// The device credential and the pending pairing's secret, kept in the credential store and never
// in config.json. The credential is read from the store once and then served from a cache, since
// the tray, the snapshot and every sync ask for it; the pairing secret is read only by a claim and
// has no cache.
//
// One instance serves the whole process; whoever builds the application owns it and hands it on.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace zvn {

class DeviceCredentials {
public:
    explicit DeviceCredentials(CredentialStore& store) : store_(store) {}

    // The credential, or nullopt when none is stored or the store cannot tell. Only a definite
    // answer of the store is remembered: an unreachable or failing store is asked again next time.
    [[nodiscard]] std::optional<std::string> load_device_token();
    // Errors: "Credential store is unavailable: {}", "Could not save the computer credential: {}".
    [[nodiscard]] std::expected<void, std::string> save_device_token(std::string_view token);
    // Never fails; afterwards the process treats the computer as having no credential.
    void delete_device_token();

    // The same two errors as save_device_token.
    [[nodiscard]] std::expected<void, std::string> save_pairing_secret(std::string_view secret);
    [[nodiscard]] std::optional<std::string> load_pairing_secret();
    void delete_pairing_secret();

private:
    [[nodiscard]] std::expected<void, std::string> save(CredentialAccount account, std::string_view text);

    CredentialStore& store_;
    // Held only around the fields below, never across a call into the store, so a slow store
    // never blocks the threads that read the cached answer.
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<std::string> credential_;
    // Counts saves and deletes, so that a first load whose store read raced with one of them does
    // not put the older answer back over the newer one.
    std::uint64_t writes_ = 0;
};

// True when the text can be stored and sent: it goes into an HTTP header and a NUL-terminated
// keyring entry, where CR, LF or NUL would split or cut it.
[[nodiscard]] bool is_storable_credential(std::string_view text);

}  // namespace zvn
