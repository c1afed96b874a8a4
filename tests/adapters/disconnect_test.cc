/*
 * Pins what disconnect_rejected_device() forgets and what it leaves alone once a credential has
 * been refused. The first test passes the device and token that are really stored and expects the
 * pairing to go. The second changes one of the two at a time and expects the configured device to
 * stay. Both look at the config and at the credentials after the call.
 */
#include "adapters/disconnect.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/computer_fixture.h"
#include "support/log_capture.h"

namespace zvn {
namespace {

constexpr std::string_view DeviceId = "c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03";
constexpr std::string_view OtherId = "5e8b2a14-7c3d-4f91-b6a0-9d2e4c1f8a04";
constexpr std::string_view Notice = "This computer was disconnected from Zelvane. Reconnect it to resume syncing.";

using Disconnect = test::ComputerFixture;

TEST_F(Disconnect, RejectedCredentialForgetsTheDeviceWithANotice) {
    pair(uuid(DeviceId), "tok-1");
    // The values differ from the cleared ones expected below, so a field that is wrongly kept, or
    // wrongly reset, makes a check fail.
    ASSERT_TRUE(update_config([](AppConfig& config) {
        config.remoteFontHashes = {"aa"};
        config.remoteFontCount = 1;
        config.syncFailures = 3;
        config.syncPaused = true;
        config.changeCursor = "c-9";
        config.selectedLocalFontHashes = {"bb"};
        config.launchAtLogin = true;
        config.savedProjectCount = 4;
        config.pendingPairing = PendingPairing{parse_uuid(OtherId).value(), "ABCD-1234", "https://zelvane.example/c",
                                               UtcTime{}, std::nullopt};
    }));
    // A pending pairing has two parts, the config entry above and this secret; both are set so
    // that the checks can show both gone.
    store_.put(CredentialAccount::PairingSecret, "sec-1");
    test::LogCapture log;
    disconnect_rejected_device(credentials_, uuid(DeviceId), "tok-1");
    // Looked for in store_ and through credentials_, so a token left in either one fails the test.
    EXPECT_EQ(store_.peek(CredentialAccount::DeviceToken), std::nullopt);
    EXPECT_EQ(credentials_.load_device_token(), std::nullopt);
    auto const after = config();
    EXPECT_EQ(after.deviceId, std::nullopt);
    EXPECT_EQ(after.connectionNotice, Notice);
    EXPECT_EQ(after.pendingPairing, std::nullopt);
    EXPECT_EQ(store_.peek(CredentialAccount::PairingSecret), std::nullopt);
    // What was learnt from the service goes; the user's own choices stay.
    EXPECT_TRUE(after.remoteFontHashes.empty());
    EXPECT_EQ(after.remoteFontCount, 0u);
    EXPECT_EQ(after.syncFailures, 0u);
    EXPECT_FALSE(after.syncPaused);
    EXPECT_EQ(after.changeCursor, std::nullopt);
    EXPECT_EQ(after.deviceName, "Workshop PC");
    EXPECT_EQ(after.selectedLocalFontHashes, std::set<std::string>{"bb"});
    EXPECT_EQ(after.launchAtLogin, true);
    EXPECT_EQ(after.savedProjectCount, 4u);
    EXPECT_TRUE(log.contains(
        "WARN  zvn_desktop_lib::sync The server rejected this computer's credential; disconnecting."));
}

// Only the credential that was refused, on the device that was asked, is forgotten: a pairing
// made while the request was out keeps working.
TEST_F(Disconnect, RejectedCredentialLeavesANewerPairingAlone) {
    // `stored` is the token held before the call, none for no token; `token_deleted` says whether
    // the call is expected to remove it.
    struct Case {
        std::string name;
        std::optional<std::string> stored;
        std::string_view config_device;
        bool token_deleted;
    };
    // In the first two cases the device matches but the token does not, and nothing may change. In
    // the third the refused token is the stored one, so it goes, but the config names another
    // device and keeps it.
    Case const cases[] = {
        {"another credential stored", "tok-2", DeviceId, false},
        {"no credential stored", std::nullopt, DeviceId, false},
        {"config names another device", "tok-1", OtherId, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so each pass pairs afresh. pair() wants a token, hence the
        // filler that is deleted again when the case has none.
        pair(uuid(c.config_device), c.stored.value_or("unused"));
        if (!c.stored) {
            ASSERT_TRUE(credentials_.delete_device_token());
        }
        disconnect_rejected_device(credentials_, uuid(DeviceId), "tok-1");
        // True for "tok-2" only: the second case has no token to begin with, and the third loses
        // its own.
        EXPECT_EQ(credentials_.load_device_token().has_value(), c.stored && !c.token_deleted);
        EXPECT_EQ(config().deviceId, uuid(c.config_device));
        EXPECT_EQ(config().connectionNotice, std::nullopt);
    }
}

}  // namespace
}  // namespace zvn
