#include "platform/credential_store.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_credential_store.h"
#include "support/scoped_env.h"

namespace zvn {
namespace {

using Factory = std::function<std::unique_ptr<CredentialStore>()>;

struct StoreKind {
    std::string name;
    Factory make;
    friend void PrintTo(StoreKind const& kind, std::ostream* out) { *out << kind.name; }
};

// The real Secret Service exists only inside tests/integration/with-keyring, which names the kind
// of keyring it set up ("login", "other", "no-default", "none").
std::string keyring_kind() {
    char const* kind = std::getenv("ZVN_TEST_KEYRING");
    return kind != nullptr ? kind : "";
}

// The keyring a desktop's log-in unlocks. The other kinds are set up as keyrings without a
// password, which gnome-keyring keeps as plain text and reads back with leading spaces cut: only
// the tests written for them run there.
bool keyring_available() {
    return keyring_kind() == "login";
}

class CredentialStoreContract : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        if (GetParam().name == "Libsecret" && !keyring_available()) {
            GTEST_SKIP() << "needs a Secret Service: run through tests/integration/with-keyring";
        }
        store_ = GetParam().make();
        clear();
    }
    void clear() {
        ASSERT_TRUE(store_->remove(CredentialAccount::DeviceToken));
        ASSERT_TRUE(store_->remove(CredentialAccount::PairingSecret));
    }
    std::unique_ptr<CredentialStore> store_;
};

// One list of behaviours for the fake and the real store, so the fake cannot drift.
TEST_P(CredentialStoreContract, StoresReplacesAndRemovesPerAccount) {
    constexpr auto Device = CredentialAccount::DeviceToken;
    constexpr auto Pairing = CredentialAccount::PairingSecret;
    struct Step {
        enum Op { Save, Remove } op;
        CredentialAccount account;
        std::string text;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::optional<std::string> device, pairing;  // what loads answer afterwards
    };
    std::vector<Case> const cases = {
        {"nothing stored", {}, std::nullopt, std::nullopt},
        {"save then load", {{Step::Save, Device, "tok-1"}}, "tok-1", std::nullopt},
        {"second save replaces", {{Step::Save, Pairing, "s-1"}, {Step::Save, Pairing, "s-2"}}, std::nullopt, "s-2"},
        {"accounts are apart",
         {{Step::Save, Device, "tok"}, {Step::Save, Pairing, "sec"}, {Step::Remove, Pairing, ""}},
         "tok",
         std::nullopt},
        {"removing nothing succeeds", {{Step::Remove, Device, ""}}, std::nullopt, std::nullopt},
        {"text kept exactly", {{Step::Save, Device, " \xc3\xa4 \"q\" =;\\ $x "}}, " \xc3\xa4 \"q\" =;\\ $x ", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        for (auto const& step : c.steps) {
            auto done = step.op == Step::Save ? store_->save(step.account, step.text) : store_->remove(step.account);
            ASSERT_TRUE(done) << done.error().message;
        }
        auto device = store_->load(Device);
        auto pairing = store_->load(Pairing);
        ASSERT_TRUE(device);
        ASSERT_TRUE(pairing);
        EXPECT_EQ(*device, c.device);
        EXPECT_EQ(*pairing, c.pairing);
    }
    clear();
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreContract,
                         testing::Values(StoreKind{"Fake", [] { return std::make_unique<test::FakeCredentialStore>(); }},
                                         StoreKind{"Libsecret", [] { return make_libsecret_credential_store(); }}),
                         [](auto const& info) { return info.param.name; });

std::string run_and_read(std::string const& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        out += buffer.data();
    }
    pclose(pipe);
    return out;
}

// Other tools (secret-tool, Seahorse) find the item under the documented attributes.
TEST(CredentialStoreLibsecret, ItemCarriesServiceAndAccountAttributes) {
    if (!keyring_available()) {
        GTEST_SKIP() << "needs a Secret Service: run through tests/integration/with-keyring";
    }
    auto store = make_libsecret_credential_store();
    ASSERT_TRUE(store->save(CredentialAccount::PairingSecret, "visible-to-secret-tool"));
    EXPECT_EQ(run_and_read("secret-tool lookup service com.zelvane.desktop account pairing-secret"),
              "visible-to-secret-tool");
    EXPECT_EQ(run_and_read("secret-tool lookup xdg:schema com.zelvane.desktop account pairing-secret"),
              "visible-to-secret-tool");
    ASSERT_TRUE(store->remove(CredentialAccount::PairingSecret));
    EXPECT_EQ(run_and_read("secret-tool lookup service com.zelvane.desktop account pairing-secret"), "");
}

void expect_every_call_unreachable(CredentialStore& store) {
    auto loaded = store.load(CredentialAccount::DeviceToken);
    auto saved = store.save(CredentialAccount::DeviceToken, "x");
    auto removed = store.remove(CredentialAccount::PairingSecret);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, CredentialError::Kind::Unreachable);
    EXPECT_FALSE(loaded.error().message.empty());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, CredentialError::Kind::Unreachable);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, CredentialError::Kind::Unreachable);
}

// Without a session bus every call is Unreachable, never "nothing stored".
TEST(CredentialStoreLibsecret, NoSessionBusIsUnreachable) {
    if (!keyring_kind().empty()) {
        GTEST_SKIP() << "this process already talks to a session bus, which GLib keeps";
    }
    test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zvn-no-bus");
    expect_every_call_unreachable(*make_libsecret_credential_store());
}

// Items go to the collection the "default" alias names, which need not be called "login".
TEST(CredentialStoreLibsecret, SavesInTheDefaultKeyringWhateverItsName) {
    if (keyring_kind() != "other") {
        GTEST_SKIP() << "needs a default keyring not named login: tests/integration/with-keyring --keyring=other";
    }
    auto store = make_libsecret_credential_store();
    auto saved = store->save(CredentialAccount::DeviceToken, "in-mine");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_NE(run_and_read("gdbus call --session --dest org.freedesktop.secrets --object-path "
                           "/org/freedesktop/secrets/collection/mine --method org.freedesktop.DBus.Properties.Get "
                           "org.freedesktop.Secret.Collection Items")
                  .find("/org/freedesktop/secrets/collection/mine/"),
              std::string::npos);
    auto loaded = store->load(CredentialAccount::DeviceToken);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, "in-mine");
    ASSERT_TRUE(store->remove(CredentialAccount::DeviceToken));
}

// A service without a default keyring, where the desktop cannot show the prompt that creates
// one, is told apart from other failures, and its text names no D-Bus object: the window shows
// what the user can do instead. Reading still works, since it finds nothing to read.
TEST(CredentialStoreLibsecret, NoDefaultKeyringIsToldApart) {
    if (keyring_kind() != "no-default") {
        GTEST_SKIP() << "needs a keyring service without a default keyring: --keyring=no-default";
    }
    auto store = make_libsecret_credential_store();
    for (auto account : {CredentialAccount::DeviceToken, CredentialAccount::PairingSecret}) {
        auto saved = store->save(account, "x");
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind, CredentialError::Kind::NoKeyring) << saved.error().message;
        EXPECT_EQ(saved.error().message.find("/org/freedesktop"), std::string::npos) << saved.error().message;
    }
    auto loaded = store->load(CredentialAccount::DeviceToken);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, std::nullopt);
}

// A session bus on which no Secret Service answers (none installed, none started).
TEST(CredentialStoreLibsecret, NoSecretServiceOnTheBusIsUnreachable) {
    if (keyring_kind() != "none") {
        GTEST_SKIP() << "needs a session bus without a Secret Service: --keyring=none";
    }
    expect_every_call_unreachable(*make_libsecret_credential_store());
}

}  // namespace
}  // namespace zvn
