/*
 * Removes one font from the server's catalogue through a fake HTTP service and checks what the
 * local configuration holds afterwards. The fixture stores a configuration that knows a single
 * font, and remove() sends the DELETE with a fresh copy of it. An answer that means the font is
 * gone or going makes the code forget it locally; any other answer must leave the configuration as
 * it was. The device id decides whether the stored configuration is still the one the request was
 * made for.
 */
#include "fonts/catalog_removal.h"

#include <gtest/gtest.h>

#include "config/config_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"

namespace zvn {
namespace {

using test::Reply;

constexpr char FontId[] = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Ends in the same id as FontId and must change with it, or the service would have no reply for
// the request.
constexpr char FontPath[] = "/api/sync/v1/fonts/67e55044-10b1-426f-9247-bb680e5fe0c8";

struct CatalogRemoval : ::testing::Test {
    test::TempDir dir;
    test::ScopedEnv data{"ZVN_DESKTOP_DATA_DIR", dir.path().string()};
    test::TestService service;
    Uuid const device = parse_uuid("11111111-2222-4333-8444-555555555555").value();
    // Counts calls of the callback that remove() passes for a rejected credential.
    int rejected = 0;

    void SetUp() override {
        // Puts "abc" into each place that mentions a catalogued font, so that forgotten() can tell
        // whether all of them were cleaned up.
        ASSERT_TRUE(update_config([&](AppConfig& config) {
            config.deviceId = device;
            config.serverUrl = service.base_url();
            config.remoteFontIds = {{"abc", parse_uuid(FontId).value()}};
            config.remoteFontHashes = {"abc"};
            config.remoteFontCount = 1;
            config.selectedLocalFontHashes = {"abc"};
        }));
    }
    std::expected<CatalogRemovalResult, std::string> remove(std::string const& sha = "abc") {
        // Reads the configuration at the moment of the call, so the device id passed in matches
        // the stored one.
        return remove_catalog_font(sha, read_config().value(), "token", [&](std::string const&) { ++rejected; });
    }
    bool forgotten() {
        auto config = read_config().value();
        // Forgetting takes more than dropping the id: the hash also moves from the selected to the
        // excluded local fonts, and the count falls from 1 to 0. A partial update makes this
        // false.
        return !config.remoteFontIds.contains("abc") && !config.remoteFontHashes.contains("abc") &&
               config.excludedLocalFontHashes.contains("abc") && !config.selectedLocalFontHashes.contains("abc") &&
               config.remoteFontCount == 0;
    }
};

TEST_F(CatalogRemoval, ReadsTheServiceAnswerAndForgetsTheFont) {
    struct Case {
        char const* name;
        Reply reply;
        CatalogRemovalResult result;
    };
    // Status 202 alone means pending, whatever the body says; with 200 the body decides. A message
    // of the wrong type is dropped without failing the removal. A 404 counts as success, because
    // the font is gone either way, and its error text is not passed on.
    Case const cases[] = {
        {"202 is pending whatever the body says", Reply::json(202, R"({"pendingCleanup":false})"), {true, std::nullopt}},
        {"200 with pendingCleanup", Reply::json(200, R"({"pendingCleanup":true,"message":"Soon"})"), {true, "Soon"}},
        {"a message that is no text", Reply::json(200, R"({"message":5})"), {false, std::nullopt}},
        {"an empty body", Reply::empty(204), {false, std::nullopt}},
        {"404: already gone", Reply::json(404, R"({"error":"Not found"})"), {false, std::nullopt}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case forgot the font, so it has to be put back before it can be removed
        // again.
        SetUp();
        service.on("DELETE", FontPath, c.reply);
        auto result = remove();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.result);
        EXPECT_TRUE(forgotten());
    }
    EXPECT_EQ(service.last_request().header("Authorization"), "Bearer token");
}

TEST_F(CatalogRemoval, FailuresLeaveTheConfigurationAlone) {
    // A hash without a known remote id is refused before any request is sent, as the request count
    // below confirms.
    auto refused = remove("not-in-catalog");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "That font is not in your catalog. Sync, then try again.");
    EXPECT_EQ(service.request_count(), 0u);

    service.on("DELETE", FontPath, Reply::json(500, R"({"error":"Something broke."})"));
    auto failed = remove();
    ASSERT_FALSE(failed);
    // The service's own error text reaches the caller instead of a general message.
    EXPECT_EQ(failed.error(), "Something broke.");
    EXPECT_FALSE(forgotten());
    // A server error says nothing about the credential, so it must not disconnect the computer.
    EXPECT_EQ(rejected, 0);
}

TEST_F(CatalogRemoval, ARejectedCredentialDisconnects) {
    service.on("DELETE", FontPath, Reply::json(401, R"({"error":"Connect again."})"));
    auto result = remove();
    ASSERT_FALSE(result);
    // The callback runs once for a 401, and the call still returns an error. The font stays in the
    // configuration, since the service did not remove it.
    EXPECT_EQ(rejected, 1);
    EXPECT_FALSE(forgotten());
}

TEST_F(CatalogRemoval, AComputerPairedAnewMeanwhileKeepsItsConfiguration) {
    auto const snapshot = read_config().value();
    // FontId serves here only as a second valid UUID. The stored device now differs from the one
    // in the snapshot, as after a new pairing.
    ASSERT_TRUE(update_config([](AppConfig& config) { config.deviceId = parse_uuid(FontId).value(); }));
    service.on("DELETE", FontPath, Reply::empty(204));
    // The removal on the server succeeds, but its result belongs to the earlier pairing, so the
    // newer configuration is not edited. The empty callback is enough because a 204 does not
    // reject the credential.
    ASSERT_TRUE(remove_catalog_font("abc", snapshot, "token", {}));
    EXPECT_TRUE(read_config().value().remoteFontIds.contains("abc"));
}

TEST(CatalogRemovalResult, WritesCompactJson) {
    EXPECT_EQ(catalog_removal_result_json({true, "Bye"}), R"({"pendingCleanup":true,"message":"Bye"})");
    // A missing message is written as null and not left out, so readers find both keys every time.
    EXPECT_EQ(catalog_removal_result_json({}), R"({"pendingCleanup":false,"message":null})");
}

}  // namespace
}  // namespace zvn
