/*
 * Checks the replies used to link a device: the start of a pairing, the claim that is asked for
 * until it is approved, and the change of a device's settings. The tests separate keys that may be
 * missing or null from those whose absence refuses the reply.
 */
#include "client/pairing_records.h"

#include <gtest/gtest.h>

#include "base/rfc3339.h"
#include "support/read_reply.h"

namespace zvn {
namespace {

using test::read_reply;

TEST(PairingStartResponse, NeedsAllFiveKeysAndConvertsTheExpiryToUtc) {
    // The id comes in capitals and the expiry with an offset. Both are normalised: lower-case id,
    // and 13:00 at +01:00 becomes 12:00 UTC.
    auto const reply = read_reply(
        R"({"pairingId":"67E55044-10B1-426F-9247-BB680E5FE0C8","secret":"s","code":"AB12","verificationUrl":"https://z.example/pair","expiresAt":"2026-03-01T13:00:00+01:00"})",
        read_pairing_start_response);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(to_string(reply->pairingId), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(format_rfc3339(reply->expiresAt), "2026-03-01T12:00:00Z");

    auto const no_secret = read_reply(
        R"({"pairingId":"67e55044-10b1-426f-9247-bb680e5fe0c8","code":"AB12","verificationUrl":"u","expiresAt":"2026-03-01T12:00:00Z"})",
        read_pairing_start_response);
    ASSERT_FALSE(no_secret.has_value());
    // The error names the missing key but shows none of the values that did arrive.
    EXPECT_EQ(no_secret.error().message, "missing field `secret`");
}

TEST(PairingClaimResponse, OptionalKeysMayBeNullButStatusIsRequired) {
    // While a claim waits, the service may send the other keys as null; this reads the same as
    // leaving them out.
    auto const waiting = read_reply(R"({"status":"pending","token":null,"deviceId":null,"entitlements":null})",
                                    read_pairing_claim_response);
    ASSERT_TRUE(waiting.has_value()) << waiting.error().text();
    EXPECT_EQ(waiting->token, std::nullopt);
    EXPECT_EQ(waiting->deviceId, std::nullopt);

    auto const approved = read_reply(
        R"({"status":"approved","token":"t","deviceId":"67e55044-10b1-426f-9247-bb680e5fe0c8","entitlements":{"tier":"pro","maxFonts":1,"maxDesktopDevices":2,"maxFontFileBytes":3,"storageMB":4}})",
        read_pairing_claim_response);
    ASSERT_TRUE(approved.has_value()) << approved.error().text();
    EXPECT_EQ(approved->token, "t");
    ASSERT_TRUE(approved->entitlements.has_value());
    EXPECT_EQ(approved->entitlements->storageMB, 4u);

    // Optional means absent or null, not arbitrary: a numeric token or an id that is no UUID still
    // fails. The status is needed even when a token is present.
    for (auto const* body : {R"({"token":"t"})", R"({"status":"approved","token":5})", R"({"status":"a","status":"b"})",
                             R"({"status":"approved","deviceId":"nope"})"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(read_reply(body, read_pairing_claim_response).has_value());
    }
}

TEST(DevicePatchResponse, NeedsDeviceAndName) {
    auto const reply = read_reply(R"({"device":{"name":"Studio PC","syncEnabled":null,"id":"x"}})", read_device_patch_response);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    // A null syncEnabled becomes nullopt, which is not the same as false, and the unknown "id" is
    // ignored.
    EXPECT_EQ(reply->device, (DevicePatchEntry{"Studio PC", std::nullopt}));
    // The name is required even if the request changed just the sync setting; api_patch_device
    // reports such a reply as unreadable.
    EXPECT_FALSE(read_reply(R"({"device":{"syncEnabled":true}})", read_device_patch_response).has_value());
    EXPECT_FALSE(read_reply(R"({"device":{"name":1}})", read_device_patch_response).has_value());
    EXPECT_FALSE(read_reply(R"({})", read_device_patch_response).has_value());
}

}  // namespace
}  // namespace zvn
