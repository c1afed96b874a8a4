// The Settings view's commands (preferences, diagnostics, the log folder) and the Fonts view's
// commands, reached by name as the page calls them. The configuration rules behind them have
// their own tests; these check each command's answer, its refusals and what follows it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "config/config_store.h"
#include "support/command_fixture.h"
#include "support/font_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

using test::error;
using test::Reply;

// The first id stands for this computer once it is paired, the second for a font in the online
// catalog and ends the DELETE path.
constexpr std::string_view SettingsDeviceId = "c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03";
constexpr std::string_view CatalogId = "5f0e2d4c-6b8a-4c1e-9f3d-7a5b3c1e9d04";

class SettingsCommands : public test::CommandFixture {
protected:
    // Each inner pair with a string first becomes a member, so the list turns into one JSON object
    // with the hash and a flag. The flag's name is a parameter because the commands differ in it:
    // "selected" or "favorite".
    std::string args(std::string_view sha256, std::string_view key, bool value) {
        return nlohmann::ordered_json{{"sha256", sha256}, {key, value}}.dump();
    }

    test::TempDir fonts_;
    // Declared after fonts_, whose path it needs. It makes the temporary folder the user's font
    // folder for as long as the test runs.
    test::ScopedEnv font_env_{"ZVN_USER_FONT_DIR", fonts_.path().string()};
};

TEST_F(SettingsCommands, AutoSyncOnPollsTheChangeFeedAlsoWhenItWasOn) {
    auto const before = config_text();
    EXPECT_EQ(call("update_preferences", R"({"autoSync":true})"), CommandAnswer{R"({"autoSync":true})"});
    EXPECT_EQ(config_text(), before) << "an unchanged value writes nothing";
    // The poll is recorded with no event sent yet, so here the request comes before the page is
    // told, the reverse of the "manual" syncs in the tests below.
    EXPECT_EQ(followups_, std::vector<std::string>{"poll after 0"});
    EXPECT_EQ(app_.events(), std::vector<std::string>{"state-changed"});

    EXPECT_EQ(call("update_preferences", R"({"autoSync":false})"), CommandAnswer{R"({"autoSync":false})"});
    EXPECT_FALSE(config().autoSync);
    EXPECT_EQ(followups_.size(), 1u) << "switching off asks for nothing";
    EXPECT_EQ(app_.events().size(), 2u);

    EXPECT_EQ(call("update_preferences", R"({"autoSync":"true"})").error().find("invalid args `autoSync`"), 0u);
    EXPECT_EQ(app_.events().size(), 2u);
}

TEST_F(SettingsCommands, LaunchAtLoginIsStoredAsTheUsersChoiceUnlessTheEntryCannotChange) {
    EXPECT_EQ(call("set_launch_at_login", R"({"enabled":false})"), CommandAnswer{"false"});
    EXPECT_EQ(config().launchAtLogin, std::optional<bool>(false));
    EXPECT_EQ(app_.events(), std::vector<std::string>{"state-changed"});

    // When the login entry cannot be changed, the command fails without storing the new choice: it
    // stays false, and the count stays at one event.
    context_.launch_at_login = std::unexpected(std::string{"The home folder is unavailable."});
    EXPECT_EQ(call("set_launch_at_login", R"({"enabled":true})"),
              error("Could not change launch at login: The home folder is unavailable."));
    EXPECT_EQ(config().launchAtLogin, std::optional<bool>(false));
    EXPECT_EQ(app_.events().size(), 1u);
}

TEST_F(SettingsCommands, DiagnosticsHoldNoCredentialAndShowTheRealLaunchAtLoginState) {
    pair(uuid(SettingsDeviceId), "tok-Zq8-very-secret");
    // The stored choice is on while the report below says no: the line shows the actual state and
    // not the wish.
    ASSERT_TRUE(update_config([](AppConfig& config) { config.launchAtLogin = true; }));
    std::filesystem::create_directories(*log_folder_);
    {
        // The inner block closes the stream, so the line is written out before the command reads
        // the log.
        std::ofstream log(*log_folder_ / "zvn-desktop.log");
        log << "2026-03-01T12:00:00Z INFO  zvn_desktop_lib::sync Sync finished.\n";
    }
    auto const answer = call("diagnostics_text");
    ASSERT_TRUE(answer) << answer.error();
    // The answer is a JSON string, so it is parsed back before searching; its line feeds would
    // otherwise appear as escapes.
    auto const report = nlohmann::json::parse(*answer).get<std::string>();
    // Searching for the start of the token also catches one that was shown in part.
    EXPECT_EQ(report.find("tok-Zq8"), std::string::npos);
    EXPECT_NE(report.find("Connected: yes"), std::string::npos) << report;
    EXPECT_NE(report.find("Launch at login: no"), std::string::npos) << "the autostart entry decides";
    EXPECT_NE(report.find("Sync finished."), std::string::npos);
    EXPECT_TRUE(app_.calls().empty());

    log_folder_.reset();
    auto const without = call("diagnostics_text");
    ASSERT_TRUE(without) << without.error();
    // This heading has no character that JSON escapes, so the answer can be searched without
    // parsing.
    EXPECT_NE(without->find("== Log (last 0 lines of unavailable) =="), std::string::npos);
}

TEST_F(SettingsCommands, OpenLogsFolderCreatesAMissingFolderFirst) {
    // Two levels are missing, so the command has to create the parent as well.
    auto const folder = data_.path() / "deep" / "logs";
    log_folder_ = folder;
    EXPECT_EQ(call("open_logs_folder"), CommandAnswer{"null"});
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(followups_, std::vector<std::string>{"open " + folder.string() + " after 0"});

    context_.open_path = [](std::filesystem::path const&) -> std::expected<void, std::string> {
        return std::unexpected(std::string{"No application is registered."});
    };
    EXPECT_EQ(call("open_logs_folder"), error("Could not open the log folder: No application is registered."));
    // An absent log folder has its own message, although the opener set above would still refuse
    // with the other one.
    log_folder_.reset();
    EXPECT_EQ(call("open_logs_folder"), error("The log folder is not available."));
}

TEST_F(SettingsCommands, FontCommandsRefuseAnythingButAFontHashBeforeReadingAnything) {
    struct Case {
        std::string_view name;
        std::string sha256;
    };
    // The last two are 64 bytes long, so a length check alone would pass them: one ends in g, the
    // other in a single letter of two UTF-8 bytes.
    Case const cases[] = {
        {"63 digits", std::string(63, 'a')},
        {"65 digits", std::string(65, 'a')},
        {"not hex", std::string(63, 'a') + "g"},
        {"not ASCII", std::string(62, 'a') + "\xC3\xA9"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("set_font_sync_selection", args(c.sha256, "selected", true)),
                  error("Zelvane refused an invalid font selection."));
        EXPECT_EQ(call("set_font_favorite", args(c.sha256, "favorite", true)),
                  error("Zelvane refused an invalid font favorite."));
        // No computer is paired here, and still the hash is what gets refused: it is checked
        // before the connection that the catalog test below asks for.
        EXPECT_EQ(call("remove_font_from_catalog", nlohmann::json{{"sha256", c.sha256}}.dump()),
                  error("Zelvane refused an invalid font."));
    }
    EXPECT_TRUE(app_.calls().empty());
    EXPECT_TRUE(followups_.empty());
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(SettingsCommands, SelectionAndFavouriteActOnlyOnAFontOfThisComputer) {
    auto const font = test::dejavu("DejaVuSansMono.ttf");
    test::write_bytes(fonts_.path() / "Mono.ttf", font);
    auto const sha = sha256_hex(font);
    ASSERT_TRUE(update_config([](AppConfig& config) { config.entitlements.maxFonts = 5; }));

    EXPECT_EQ(call("set_font_sync_selection", args(sha, "selected", true)),
              CommandAnswer{R"({"selectedCount":1,"maxFonts":5})"});
    EXPECT_EQ(followups_, std::vector<std::string>{"watcher after 0"}) << "quick changes merge into one sync";
    // Unlike the selection, a favorite asks for no sync: the last line of the test still counts
    // one follow-up.
    EXPECT_EQ(call("set_font_favorite", args(sha, "favorite", true)),
              CommandAnswer{R"({"favorite":true,"favoriteCount":1})"});
    EXPECT_TRUE(app_.events().empty());

    // Still valid hexadecimal, but the lookup takes hashes in lower case, so the same font is not
    // found. The cast is needed because toupper is undefined for negative values other than EOF.
    std::string upper = sha;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto const gone = error("That local font is no longer available. Scan again and retry.");
    EXPECT_EQ(call("set_font_sync_selection", args(upper, "selected", true)), gone);
    EXPECT_EQ(call("set_font_favorite", args(std::string(64, 'e'), "favorite", true)), gone);
    EXPECT_EQ(followups_.size(), 1u);
}

TEST_F(SettingsCommands, SelectionAtThePlansLimitIsRefusedWithThePlanNamed) {
    auto const font = test::dejavu("DejaVuSansMono.ttf");
    test::write_bytes(fonts_.path() / "Mono.ttf", font);
    // A limit of 0 means none, not unlimited, so the first font is already one too many.
    ASSERT_TRUE(update_config([](AppConfig& config) { config.entitlements.maxFonts = 0; }));
    EXPECT_EQ(call("set_font_sync_selection", args(sha256_hex(font), "selected", true)),
              error("Your free plan can keep up to 0 fonts in Zelvane. Uncheck another pending font or remove one "
                    "from your online catalog first."));
    EXPECT_TRUE(followups_.empty());
}

TEST_F(SettingsCommands, SyncAllFontsTellsThePageAndSyncsOnlyWhenSwitchedOn) {
    EXPECT_EQ(call("set_sync_all_fonts", R"({"enabled":false})"), CommandAnswer{R"({"syncAllFonts":false})"});
    EXPECT_TRUE(followups_.empty());
    EXPECT_EQ(call("set_sync_all_fonts", R"({"enabled":true})"), CommandAnswer{R"({"syncAllFonts":true})"});
    EXPECT_TRUE(config().syncAllFonts);
    EXPECT_EQ(app_.events(), (std::vector<std::string>{"state-changed", "state-changed"}));
    EXPECT_EQ(followups_, std::vector<std::string>{"manual after 2"});
}

TEST_F(SettingsCommands, CatalogRemovalNeedsAConnectionAndDisconnectsOnARejectedCredential) {
    std::string const sha(64, 'c');
    std::string const path = "/api/sync/v1/fonts/" + std::string(CatalogId);
    auto const args = nlohmann::json{{"sha256", sha}}.dump();
    EXPECT_EQ(call("remove_font_from_catalog", args), error("Connect this computer to Zelvane first."));

    pair(uuid(SettingsDeviceId), "tok-1");
    ASSERT_TRUE(update_config([&](AppConfig& config) {
        config.remoteFontIds[sha] = uuid(CatalogId);
        config.remoteFontHashes.insert(sha);
        config.remoteFontCount = 3;
    }));
    // The body says false and the answer below says true, so the flag is not copied from the body;
    // the message is the same in both.
    service_.on("DELETE", path, Reply::json(202, R"({"pendingCleanup":false,"message":"Removing soon."})"));
    EXPECT_EQ(call("remove_font_from_catalog", args),
              CommandAnswer{R"({"pendingCleanup":true,"message":"Removing soon."})"});
    // The local record follows at once: the count goes from 3 to 2 and the hash is noted as
    // excluded.
    EXPECT_EQ(config().remoteFontCount, 2u);
    EXPECT_TRUE(config().excludedLocalFontHashes.contains(sha));
    EXPECT_EQ(app_.events(), std::vector<std::string>{"state-changed"});
    EXPECT_EQ(followups_, std::vector<std::string>{"manual after 1"});

    // Puts the id back so the second call has a catalog font to delete and reaches the service
    // again.
    ASSERT_TRUE(update_config([&](AppConfig& config) { config.remoteFontIds[sha] = uuid(CatalogId); }));
    service_.on("DELETE", path, Reply::json(401, R"({"error":"Unauthorized"})"));
    auto const rejected = call("remove_font_from_catalog", args);
    ASSERT_FALSE(rejected);
    EXPECT_FALSE(config().deviceId.has_value()) << "a rejected credential disconnects this computer";
    // Both counts are still those of the first removal: the disconnect shows in the configuration,
    // and this call adds no event or sync for it.
    EXPECT_EQ(app_.events().size(), 1u);
    EXPECT_EQ(followups_.size(), 1u);
}

}  // namespace
}  // namespace zvn
