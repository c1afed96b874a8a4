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

    // The credential, or nullopt when none is stored; an error when the store cannot tell
    // ("Credential store is unavailable: {}", "Could not read the credential store: {}"). Only a
    // definite answer of the store is remembered: an unreachable or failing store is asked again
    // next time.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_device_token();
    // The same, for callers to whom a store that cannot tell is as good as no credential (the
    // tray, the snapshot, a sync that then reports "not connected").
    [[nodiscard]] std::optional<std::string> load_device_token();
    // Errors: "Credential store is unavailable: {}", "Could not save the computer credential: {}".
    [[nodiscard]] std::expected<void, std::string> save_device_token(std::string_view token);
    // Afterwards the process treats the computer as having no credential. When the store cannot
    // remove it ("Credential store is unavailable: {}", "Could not remove the computer
    // credential: {}") the credential stays, here as in the store.
    [[nodiscard]] std::expected<void, std::string> delete_device_token();

    // The same two errors as save_device_token.
    [[nodiscard]] std::expected<void, std::string> save_pairing_secret(std::string_view secret);
    // The same errors as read_device_token: an unreachable store is not "no secret".
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> load_pairing_secret();
    // Best effort: a secret the store keeps is never sent again, since a claim is made only for
    // the pending pairing of config.json and a new request replaces the secret.
    void delete_pairing_secret();

private:
    [[nodiscard]] std::expected<void, std::string> save(CredentialAccount account, std::string_view text);
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> load(CredentialAccount account);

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
