/*
 * Keeps secrets in a map and lets a test switch on failures that the load, save and remove calls
 * then report. The switches stay on until they are turned off, and the unreachable one is checked
 * first. Tests arrange and inspect the contents through put and peek, which bypass both the
 * switches and the read counter. One mutex guards the map, the switches and the counter, so a test
 * may change them while another thread uses the store.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace zvn::test {

// The credential store in memory. It can be made unreachable (no Secret Service), left without a
// default keyring or made to fail writes, and counts reads, so tests can tell a cached answer from a fresh one.
class FakeCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> load(CredentialAccount account) override {
        std::lock_guard lock(mutex_);
        // Counted before the failure checks, so a read that fails still counts as one that reached
        // the store.
        ++loads_;
        if (unreachable_) {
            return std::unexpected(unreachable_error());
        }
        if (fail_reads_) {
            return std::unexpected(CredentialError{CredentialError::Kind::Failed, "the keyring is locked"});
        }
        auto found = items_.find(account);
        // An account without an entry is a successful read of nothing, not an error.
        return found == items_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

    std::expected<void, CredentialError> save(CredentialAccount account, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        if (unreachable_) {
            return std::unexpected(unreachable_error());
        }
        // Checked ahead of fail_writes_, so with both set a save reports NoKeyring rather than
        // Failed. Only save looks at this switch; load and remove carry on as usual.
        if (no_keyring_) {
            return std::unexpected(
                CredentialError{CredentialError::Kind::NoKeyring, "Object does not exist at path \"/org/freedesktop/secrets/collection/login\""});
        }
        if (fail_writes_) {
            return std::unexpected(CredentialError{CredentialError::Kind::Failed, "the keyring refused the item"});
        }
        items_[account] = std::string(secret);
        return {};
    }

    std::expected<void, CredentialError> remove(CredentialAccount account) override {
        std::lock_guard lock(mutex_);
        if (unreachable_) {
            return std::unexpected(unreachable_error());
        }
        if (fail_writes_) {
            return std::unexpected(CredentialError{CredentialError::Kind::Failed, "the keyring refused the item"});
        }
        // Removing an account that has no entry succeeds too.
        items_.erase(account);
        return {};
    }

    void set_unreachable(bool unreachable) {
        std::lock_guard lock(mutex_);
        unreachable_ = unreachable;
    }
    void set_fail_reads(bool fail) {
        std::lock_guard lock(mutex_);
        fail_reads_ = fail;
    }
    // Saves find no default keyring (none created, or a prompt dismissed); reads still work.
    void set_no_keyring(bool missing) {
        std::lock_guard lock(mutex_);
        no_keyring_ = missing;
    }
    void set_fail_writes(bool fail) {
        std::lock_guard lock(mutex_);
        fail_writes_ = fail;
    }
    // Changes the store behind the program's back, as another tool would.
    void put(CredentialAccount account, std::string secret) {
        std::lock_guard lock(mutex_);
        items_[account] = std::move(secret);
    }
    // Leaves loads_ alone, so a test can look at the stored secret without disturbing the count it
    // is about to check.
    [[nodiscard]] std::optional<std::string> peek(CredentialAccount account) const {
        std::lock_guard lock(mutex_);
        auto found = items_.find(account);
        return found == items_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    [[nodiscard]] int loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }

private:
    // Shared by load, save and remove, so an unreachable store gives the same kind and text
    // whichever is called.
    static CredentialError unreachable_error() {
        return {CredentialError::Kind::Unreachable, "The name org.freedesktop.secrets was not provided by any .service files"};
    }

    mutable std::mutex mutex_;
    std::map<CredentialAccount, std::string> items_;
    bool unreachable_ = false;
    bool fail_reads_ = false;
    bool fail_writes_ = false;
    bool no_keyring_ = false;
    int loads_ = 0;
};

}  // namespace zvn::test
