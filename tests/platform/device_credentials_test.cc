#include "platform/device_credentials.h"

#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "support/fake_credential_store.h"

namespace zvn {
namespace {

constexpr auto Device = CredentialAccount::DeviceToken;
constexpr auto Pairing = CredentialAccount::PairingSecret;

TEST(DeviceCredentials, FirstLoadReadsTheStoreOnceThenServesTheCache) {
    test::FakeCredentialStore store;
    store.put(Device, "tok-1");
    DeviceCredentials credentials(store);
    EXPECT_EQ(credentials.load_device_token(), "tok-1");
    store.put(Device, "changed-outside");
    EXPECT_EQ(credentials.load_device_token(), "tok-1");
    EXPECT_EQ(store.loads(), 1);
}

TEST(DeviceCredentials, NothingStoredIsRememberedUntilASave) {
    test::FakeCredentialStore store;
    DeviceCredentials credentials(store);
    EXPECT_EQ(credentials.load_device_token(), std::nullopt);
    EXPECT_EQ(credentials.load_device_token(), std::nullopt);
    EXPECT_EQ(store.loads(), 1);
    ASSERT_TRUE(credentials.save_device_token("tok-2"));
    store.put(Device, "changed-outside");
    EXPECT_EQ(credentials.load_device_token(), "tok-2");
    EXPECT_EQ(store.loads(), 1);
}

// What the window shows when the desktop has no Secret Service: words and a remedy, not the
// D-Bus text.
constexpr std::string_view NoSecretServiceError =
    "Credential store is unavailable: no keyring answers on this desktop. Install and start GNOME Keyring, or "
    "enable another Secret Service such as KWallet's, then try again.";

// A keyring that is unreachable or still locked right after login is not "no credential": the
// next load asks again and finds the credential once the store answers.
TEST(DeviceCredentials, StoreFailuresAreNotRemembered) {
    struct Case {
        std::string name;
        std::function<void(test::FakeCredentialStore&, bool)> fail;
    };
    Case const cases[] = {
        {"unreachable", [](auto& s, bool on) { s.set_unreachable(on); }},
        {"read fails", [](auto& s, bool on) { s.set_fail_reads(on); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeCredentialStore store;
        store.put(Device, "tok-1");
        DeviceCredentials credentials(store);
        c.fail(store, true);
        EXPECT_EQ(credentials.load_device_token(), std::nullopt);
        EXPECT_EQ(credentials.load_device_token(), std::nullopt);
        c.fail(store, false);
        EXPECT_EQ(credentials.load_device_token(), "tok-1");
        EXPECT_EQ(credentials.load_device_token(), "tok-1");
        EXPECT_EQ(store.loads(), 3);
    }
}

// A store that cannot be reached or fails is reported, never taken for "nothing stored": a
// disconnect must not leave the credential behind while believing it gone, and a claim must not
// drop a pending pairing whose secret is only out of reach.
TEST(DeviceCredentials, StoreThatCannotTellIsAnErrorNeverNothingStored) {
    std::string const unreachable{NoSecretServiceError};
    test::FakeCredentialStore store;
    store.put(Device, "tok-1");
    store.put(Pairing, "sec-1");
    DeviceCredentials credentials(store);

    store.set_unreachable(true);
    EXPECT_EQ(credentials.read_device_token(), std::unexpected(unreachable));
    EXPECT_EQ(credentials.load_pairing_secret(), std::unexpected(unreachable));
    EXPECT_EQ(credentials.delete_device_token(), std::unexpected(unreachable));
    store.set_unreachable(false);

    store.set_fail_reads(true);
    EXPECT_EQ(credentials.load_pairing_secret(), std::unexpected(std::string(
                                                     "Could not read the credential store: the keyring is locked")));
    store.set_fail_reads(false);
    store.set_fail_writes(true);
    EXPECT_EQ(credentials.delete_device_token(),
              std::unexpected(std::string("Could not remove the computer credential: the keyring refused the item")));
    store.set_fail_writes(false);

    // Nothing was forgotten on the way.
    EXPECT_EQ(store.peek(Device), "tok-1");
    EXPECT_EQ(credentials.load_device_token(), "tok-1");
    EXPECT_EQ(credentials.load_pairing_secret(), "sec-1");
    ASSERT_TRUE(credentials.delete_device_token());
    EXPECT_EQ(credentials.read_device_token(), std::nullopt);
    EXPECT_EQ(store.peek(Device), std::nullopt);
    ASSERT_TRUE(credentials.delete_device_token());  // nothing stored: succeeds
}

TEST(DeviceCredentials, FailedSaveKeepsTheCachedCredentialAndSaysWhy) {
    struct Case {
        std::string name;
        std::function<void(test::FakeCredentialStore&)> fail;
        std::string error;
    };
    Case const cases[] = {
        {"no Secret Service", [](auto& s) { s.set_unreachable(true); }, std::string{NoSecretServiceError}},
        {"no default keyring", [](auto& s) { s.set_no_keyring(true); },
         "Could not save the computer credential: the desktop's default keyring is missing or locked. Unlock GNOME "
         "Keyring (or create a keyring when the desktop asks), or enable another Secret Service such as KWallet's, "
         "then try again."},
        {"write refused", [](auto& s) { s.set_fail_writes(true); },
         "Could not save the computer credential: the keyring refused the item"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeCredentialStore store;
        DeviceCredentials credentials(store);
        ASSERT_TRUE(credentials.save_device_token("tok-1"));
        c.fail(store);
        auto saved = credentials.save_device_token("tok-2");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
        EXPECT_EQ(credentials.load_device_token(), "tok-1");
        auto secret = credentials.save_pairing_secret("sec");
        ASSERT_FALSE(secret);
        EXPECT_EQ(secret.error(), c.error);
    }
}

// The credential travels in an Authorization header and the keyring keeps NUL-terminated text:
// a line break would split the header, a NUL would cut the value short.
TEST(DeviceCredentials, RefusesTextWithLineBreaksOrNul) {
    std::string_view const bad[] = {"tok\r\nX-Injected: 1", "tok\n", "\rtok", std::string_view("to\0k", 4)};
    for (auto text : bad) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        test::FakeCredentialStore store;
        DeviceCredentials credentials(store);
        auto token = credentials.save_device_token(text);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), "Could not save the computer credential: it contains a line break or NUL character.");
        EXPECT_FALSE(credentials.save_pairing_secret(text));
        EXPECT_EQ(store.peek(Device), std::nullopt);
        EXPECT_EQ(store.peek(Pairing), std::nullopt);

        // Put there by something else: never handed out.
        store.put(Device, std::string(text));
        store.put(Pairing, std::string(text));
        EXPECT_EQ(credentials.load_device_token(), std::nullopt);
        EXPECT_EQ(credentials.load_pairing_secret(), std::nullopt);
    }
}

TEST(DeviceCredentials, PairingSecretIsUncachedAndLeavesTheCredentialAlone) {
    test::FakeCredentialStore store;
    DeviceCredentials credentials(store);
    ASSERT_TRUE(credentials.save_device_token("tok-1"));
    ASSERT_TRUE(credentials.save_pairing_secret("sec-1"));
    ASSERT_TRUE(credentials.save_pairing_secret("sec-2"));
    EXPECT_EQ(credentials.load_pairing_secret(), "sec-2");
    store.put(Pairing, "sec-3");
    EXPECT_EQ(credentials.load_pairing_secret(), "sec-3");
    credentials.delete_pairing_secret();
    credentials.delete_pairing_secret();
    EXPECT_EQ(credentials.load_pairing_secret(), std::nullopt);
    EXPECT_EQ(store.peek(Device), "tok-1");
    EXPECT_EQ(credentials.load_device_token(), "tok-1");
}

// A store whose read lets the test act in the middle of it, as another thread would.
class InterleavingStore final : public CredentialStore {
public:
    explicit InterleavingStore(CredentialStore& inner) : inner_(inner) {}
    std::function<void()> during_load;

    std::expected<std::optional<std::string>, CredentialError> load(CredentialAccount account) override {
        auto read = inner_.load(account);
        if (auto act = std::exchange(during_load, nullptr)) {
            act();
        }
        return read;
    }
    std::expected<void, CredentialError> save(CredentialAccount account, std::string_view text) override {
        return inner_.save(account, text);
    }
    std::expected<void, CredentialError> remove(CredentialAccount account) override { return inner_.remove(account); }

private:
    CredentialStore& inner_;
};

// Pairing completes while the tray's first load is still reading the old (empty) answer: the
// newer saved credential must survive, or the computer looks unpaired until the next start.
TEST(DeviceCredentials, FirstLoadNeverOverwritesASaveMadeDuringIt) {
    test::FakeCredentialStore fake;
    InterleavingStore store(fake);
    DeviceCredentials credentials(store);
    store.during_load = [&] { ASSERT_TRUE(credentials.save_device_token("tok-new")); };
    EXPECT_EQ(credentials.load_device_token(), "tok-new");
    EXPECT_EQ(credentials.load_device_token(), "tok-new");

    fake.put(Device, "tok-old");
    DeviceCredentials second(store);
    store.during_load = [&] { ASSERT_TRUE(second.delete_device_token()); };
    EXPECT_EQ(second.load_device_token(), std::nullopt);
    EXPECT_EQ(second.load_device_token(), std::nullopt);
}

}  // namespace
}  // namespace zvn
