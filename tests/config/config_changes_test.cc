/*
 * Checks the functions that change the stored configuration, and merge_recent_errors, which works
 * on a plain list. In the fixture tests, store() puts a starting record in place, the function
 * under test changes it, and stored() reads back the result for comparison. A call that carries a
 * device id takes effect only if that id is the one in the record, apart from
 * store_pairing_result, which sets it. The record outlives a call, so later steps in a test build
 * on earlier ones unless store() runs again.
 */
#include "config/config_changes.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/rfc3339.h"
#include "support/config_sandbox.h"

namespace zvn {
namespace {

using std::chrono::seconds;

UtcTime time_at(std::string_view text) { return parse_rfc3339(text).value(); }

FontError problem(FontOperation operation, std::string file, UtcTime when) {
    return {operation, std::move(file), "Something went wrong.", when};
}

std::vector<std::string> names(std::vector<FontError> const& list) {
    std::vector<std::string> out;
    for (auto const& entry : list) {
        out.push_back(entry.fileName);
    }
    return out;
}

TEST(MergeRecentErrors, KeepsTheNewest25) {
    auto const now = time_at("2026-03-10T00:00:00Z");
    std::vector<FontError> list;
    std::vector<FontError> added;
    // Entry f0 is the newest and each one after it is a second older. Of the 30, f0 to f24 fit the
    // limit of 25 and f25 to f29 are dropped.
    for (int i = 0; i < 30; ++i) {
        added.push_back(problem(FontOperation::Upload, "f" + std::to_string(i), now - seconds{i}));
    }
    merge_recent_errors(list, {}, added, now);
    ASSERT_EQ(list.size(), 25u);
    EXPECT_EQ(list.front().fileName, "f0");
    EXPECT_EQ(list.back().fileName, "f24");
}

TEST(MergeRecentErrors, AgesReplacesClearsAndSortsNewestFirst) {
    auto const now = time_at("2026-03-10T00:00:00Z");
    // 7 * 24 * 3600 seconds. An entry exactly this old stays; week-old.ttf and too-old.ttf sit on
    // the two sides of the limit, one nanosecond apart.
    auto const week = seconds{604'800};
    std::vector<FontError> list = {
        problem(FontOperation::Upload, "replaced.ttf", now - seconds{50}),
        problem(FontOperation::Install, "replaced.ttf", now - seconds{40}),  // other operation: stays
        problem(FontOperation::Upload, "Replaced.ttf", now - seconds{30}),   // other letter case: stays
        problem(FontOperation::Remove, "cleared.ttf", now - seconds{20}),
        problem(FontOperation::Upload, "week-old.ttf", now - week),
        problem(FontOperation::Upload, "too-old.ttf", now - week - std::chrono::nanoseconds{1}),
        problem(FontOperation::Upload, "tie-kept.ttf", now - seconds{10}),
    };
    std::vector<FontError> const added = {
        problem(FontOperation::Upload, "replaced.ttf", now - seconds{5}),
        problem(FontOperation::Upload, "tie-new.ttf", now - seconds{10}),
        problem(FontOperation::Install, "ancient.ttf", now - week * 2),  // new entries are not aged out
    };
    // An entry is identified by operation and file name together, with letter case counting. So
    // the new Upload of replaced.ttf removes only the old Upload, and the pair given here clears
    // just the Remove entry of cleared.ttf.
    merge_recent_errors(list, {{FontOperation::Remove, "cleared.ttf"}}, added, now);
    // Ages in order: 5, 10, 10, 30 and 40 seconds, one week, two weeks. At equal times the kept
    // entry comes before the added one.
    EXPECT_EQ(names(list), (std::vector<std::string>{"replaced.ttf", "tie-kept.ttf", "tie-new.ttf", "Replaced.ttf",
                                                     "replaced.ttf", "week-old.ttf", "ancient.ttf"}));
    // The names alone cannot tell the two replaced.ttf entries apart; the one aged 40 seconds must
    // be the Install.
    EXPECT_EQ(list[4].operation, FontOperation::Install);
}

class ConfigChanges : public test::ConfigSandbox {
protected:
    Uuid const device = parse_uuid("7c9e6679-7425-40de-944b-e07fc1f90ae7").value();
    Uuid const other_device = parse_uuid("16fd2706-8baf-433b-82eb-8c7fada847da").value();

    // A connected computer whose plan keeps 3 fonts, one of them already in the catalog.
    AppConfig connected() {
        AppConfig config = default_config();
        config.deviceId = device;
        config.entitlements.tier = "starter";
        config.entitlements.maxFonts = 3;
        // The hash set, the id map and the count describe the same single font, so they have to be
        // changed together.
        config.remoteFontHashes = {"r1"};
        config.remoteFontIds = {{"r1", other_device}};
        config.remoteFontCount = 1;
        return config;
    }
};

TEST_F(ConfigChanges, FontSelectionFollowsTheCatalogTheSettingAndThePlan) {
    std::string const refusal =
        "Your starter plan can keep up to 3 fonts in Zelvane. Uncheck another pending font or remove one from your "
        "online catalog first.";
    // result is what the call returns, either the fonts used and the plan's limit or the refusal
    // text. The two sets are checked in the stored record even when the call is refused.
    struct Case {
        std::string name;
        AppConfig start;
        std::string sha256;
        bool selected;
        std::expected<FontSelectionResult, std::string> result;
        std::set<std::string> selected_after, excluded_after;
    };
    AppConfig base = connected();
    base.excludedLocalFontHashes = {"x"};
    AppConfig one_pending = base;
    one_pending.selectedLocalFontHashes = {"p1", "r1"};  // r1 is in the catalog: not pending
    AppConfig two_pending = one_pending;
    two_pending.selectedLocalFontHashes.insert("p2");
    // The default plan allows 0 fonts, so selecting a font is refused at once unless sync-all is
    // on.
    AppConfig free_plan = default_config();
    free_plan.excludedLocalFontHashes = {"x"};
    AppConfig sync_all = free_plan;
    sync_all.syncAllFonts = true;

    // The first number is the catalog's font plus the selected hashes not yet in the catalog. With
    // p1 and r1 selected that is 1 + 1 = 2 of 3, and adding x makes 3. With p2 as well the plan is
    // full, so x is refused, although its exclusion is still removed and saved. Selecting p2 again
    // adds nothing and passes at 3 of 3. Unselecting r1, already in the catalog, changes neither
    // set. Under sync-all, selecting x only ends its exclusion and unselecting y adds one.
    Case const cases[] = {
        {"font already in the catalog", one_pending, "r1", false, FontSelectionResult{2, 3}, {"p1", "r1"}, {"x"}},
        {"under the limit", one_pending, "x", true, FontSelectionResult{3, 3}, {"p1", "r1", "x"}, {}},
        {"at the limit the exclusion still goes", two_pending, "x", true, std::unexpected(refusal),
         {"p1", "p2", "r1"}, {}},
        {"already selected", two_pending, "p2", true, FontSelectionResult{3, 3}, {"p1", "p2", "r1"}, {"x"}},
        {"free plan refuses", free_plan, "x", true,
         std::unexpected(std::string("Your free plan can keep up to 0 fonts in Zelvane. Uncheck another pending font "
                                     "or remove one from your online catalog first.")),
         {}, {}},
        {"sync-all covers it without a limit", sync_all, "x", true, FontSelectionResult{0, 0}, {}, {}},
        {"unselect under sync-all excludes", sync_all, "y", false, FontSelectionResult{0, 0}, {}, {"x", "y"}},
        {"unselect", one_pending, "p1", false, FontSelectionResult{1, 3}, {"r1"}, {"x"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.start);
        EXPECT_EQ(save_font_selection(c.sha256, c.selected), c.result);
        auto const after = stored();
        EXPECT_EQ(after.selectedLocalFontHashes, c.selected_after);
        EXPECT_EQ(after.excludedLocalFontHashes, c.excluded_after);
    }
}

TEST_F(ConfigChanges, PruneKeepsOnlyLocalFontsAfterAScanThatReadTheFolder) {
    auto const now = time_at("2026-03-01T12:00:00Z");
    AppConfig config = connected();
    config.selectedLocalFontHashes = {"a", "gone1"};
    config.favoriteLocalFontHashes = {"b", "gone2"};
    config.excludedLocalFontHashes = {"c", "gone3"};
    // Expires at exactly now, the edge of the rule: the pairing must already count as expired.
    config.pendingPairing = PendingPairing{other_device, "CODE", "https://v", now, std::nullopt};
    store(config);

    // No trustworthy scan (font folder missing or unreadable): the user's choices stay.
    auto kept = prune_font_hash_sets(now, std::nullopt);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->config.selectedLocalFontHashes, config.selectedLocalFontHashes);
    EXPECT_EQ(kept->config.favoriteLocalFontHashes, config.favoriteLocalFontHashes);
    EXPECT_EQ(kept->config.excludedLocalFontHashes, config.excludedLocalFontHashes);
    EXPECT_FALSE(kept->config.pendingPairing) << "a pairing is expired at its expiry time";
    EXPECT_TRUE(kept->pairingExpired);
    EXPECT_EQ(stored(), kept->config);

    // A set means that the scan succeeded, and hashes missing from it go from the selected,
    // favourite and excluded sets alike.
    auto pruned = prune_font_hash_sets(now, std::set<std::string>{"a", "b", "c"});
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->config.selectedLocalFontHashes, (std::set<std::string>{"a"}));
    EXPECT_EQ(pruned->config.favoriteLocalFontHashes, (std::set<std::string>{"b"}));
    EXPECT_EQ(pruned->config.excludedLocalFontHashes, (std::set<std::string>{"c"}));

    // An empty set is not the same as std::nullopt: the folder was read and holds no fonts, so the
    // choices are cleared.
    auto emptied = prune_font_hash_sets(now, std::set<std::string>{});
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(emptied->config.selectedLocalFontHashes.empty() && emptied->config.favoriteLocalFontHashes.empty() &&
                emptied->config.excludedLocalFontHashes.empty());
    // The first call already removed the pairing, and a call that finds none to remove reports no
    // expiry.
    EXPECT_FALSE(emptied->pairingExpired);
    EXPECT_EQ(stored(), emptied->config);
}

TEST_F(ConfigChanges, PruneKeepsAPairingThatHasNotExpired) {
    auto const now = time_at("2026-03-01T12:00:00Z");
    AppConfig config = connected();
    config.pendingPairing = PendingPairing{other_device, "CODE", "https://v", now + seconds{1}, std::nullopt};
    store(config);
    auto pruned = prune_font_hash_sets(now, std::nullopt);
    ASSERT_TRUE(pruned);
    EXPECT_EQ(pruned->config.pendingPairing, config.pendingPairing);
    EXPECT_FALSE(pruned->pairingExpired);
}

TEST_F(ConfigChanges, PreferenceSwitchesFavouritesAndSkippedGraphics) {
    AppConfig config = connected();
    config.skippedGraphicIds = {device, other_device};
    store(config);

    // The result holds the new state and the number of favourites after the change: f1 makes 1, f2
    // makes 2, and removing f1 leaves 1.
    EXPECT_EQ(toggle_font_favorite("f1", true), (FavoriteResult{true, 1}));
    EXPECT_EQ(toggle_font_favorite("f2", true), (FavoriteResult{true, 2}));
    EXPECT_EQ(toggle_font_favorite("f1", false), (FavoriteResult{false, 1}));
    EXPECT_EQ(clear_skipped_graphics(), 2u);
    EXPECT_EQ(clear_skipped_graphics(), 0u);
    ASSERT_TRUE(save_graphics_sync(false));
    ASSERT_TRUE(save_projects_sync(false));
    ASSERT_TRUE(save_sync_all_fonts(true));
    ASSERT_TRUE(save_auto_sync(false));
    ASSERT_TRUE(save_launch_at_login(false));

    // Built from the starting record, so a switch that touched another field would show in the
    // comparison as well.
    AppConfig expected = config;
    expected.favoriteLocalFontHashes = {"f2"};
    expected.skippedGraphicIds.clear();
    expected.syncGraphics = false;
    expected.syncProjects = false;
    expected.syncAllFonts = true;
    expected.autoSync = false;
    expected.launchAtLogin = false;
    EXPECT_EQ(stored(), expected);
}

TEST_F(ConfigChanges, DeviceChangesLeaveAnotherDeviceAlone) {
    AppConfig config = connected();
    // Paused with a retry time, so that a resume applied to the wrong device would change the
    // record and be noticed.
    config.syncPaused = true;
    config.nextRetryAt = time_at("2026-03-01T12:00:00Z");
    config.selectedLocalFontHashes = {"r1"};
    store(config);

    ASSERT_TRUE(apply_device_patch(other_device, "Elsewhere", true));
    ASSERT_TRUE(forget_catalog_font(other_device, "r1"));
    ASSERT_TRUE(skip_deleted_graphics(other_device, {new_uuid_v4()}));
    ASSERT_TRUE(record_recent_problems(other_device, ProblemList::Graphics,
                                       {problem(FontOperation::Install, "Zelvane", time_at("2026-03-01T12:00:00Z"))},
                                       time_at("2026-03-01T12:00:00Z")));
    // One comparison for the four calls above: they succeed, yet none may change the record.
    EXPECT_EQ(stored(), config);

    auto const deleted = new_uuid_v4();
    // With the right device the same call takes effect, which shows that the id, and not some
    // other condition, stopped it above.
    ASSERT_TRUE(skip_deleted_graphics(device, {deleted}));
    EXPECT_EQ(stored().skippedGraphicIds, std::set<Uuid>{deleted});
    store(config);

    store(AppConfig{default_config()});
    ASSERT_TRUE(apply_device_patch(device, "Elsewhere", true)) << "no device stored: nothing to change";
    EXPECT_EQ(stored().deviceName, default_config().deviceName);
}

TEST_F(ConfigChanges, NoticesJoinTheirKindsRecentProblemsAtOnce) {
    auto const now = time_at("2026-03-01T12:00:00Z");
    AppConfig config = connected();
    // Same operation and subject as the notice below but a minute older, so the notice takes its
    // place; Star.svg differs in both and stays.
    config.recentGraphicErrors = {problem(FontOperation::Install, "Zelvane", now - seconds{60}),
                                  problem(FontOperation::Upload, "Star.svg", now - seconds{60})};
    store(config);
    FontError const notice{FontOperation::Install, "Zelvane", "This folder is new.", now};
    ASSERT_TRUE(record_recent_problems(device, ProblemList::Graphics, {notice}, now));
    ASSERT_TRUE(record_recent_problems(device, ProblemList::Projects, {notice}, now));
    auto const saved = stored();
    EXPECT_EQ(saved.recentGraphicErrors,
              (std::vector<FontError>{notice, problem(FontOperation::Upload, "Star.svg", now - seconds{60})}))
        << "the same subject is told once, newest first";
    EXPECT_EQ(saved.recentProjectErrors, std::vector<FontError>{notice});
    EXPECT_TRUE(saved.recentFontErrors.empty());
}

TEST_F(ConfigChanges, DevicePatchRenamesAndResumes) {
    AppConfig config = connected();
    config.syncPaused = false;
    config.nextRetryAt = time_at("2026-03-01T12:00:00Z");
    store(config);

    // The last argument turns syncing on or off: false pauses, true resumes and drops the retry
    // time, and std::nullopt leaves the pause state alone while the new name still applies.
    ASSERT_TRUE(apply_device_patch(device, "Laser room", false));
    EXPECT_EQ(stored().deviceName, "Laser room");
    EXPECT_TRUE(stored().syncPaused);
    EXPECT_EQ(stored().nextRetryAt, config.nextRetryAt) << "pausing keeps the retry time";

    ASSERT_TRUE(apply_device_patch(device, "Laser room", true));
    EXPECT_FALSE(stored().syncPaused);
    EXPECT_FALSE(stored().nextRetryAt);

    ASSERT_TRUE(apply_device_patch(device, "Office", std::nullopt));
    EXPECT_EQ(stored().deviceName, "Office");
    EXPECT_FALSE(stored().syncPaused);
}

TEST_F(ConfigChanges, ForgottenCatalogFontIsExcludedAndUncounted) {
    AppConfig config = connected();
    config.remoteFontHashes = {"r1", "r2"};
    config.remoteFontIds = {{"r1", other_device}, {"r2", device}};
    config.remoteFontCount = 0;  // the count may lag behind the set; it never wraps below zero
    config.selectedLocalFontHashes = {"r1", "p"};
    store(config);

    // The font leaves the catalog hashes, the id map and the selection, and its hash joins the
    // exclusions; r2 and p stay.
    ASSERT_TRUE(forget_catalog_font(device, "r1"));
    auto const after = stored();
    EXPECT_EQ(after.remoteFontHashes, (std::set<std::string>{"r2"}));
    EXPECT_EQ(after.remoteFontIds.count("r1"), 0u);
    EXPECT_EQ(after.selectedLocalFontHashes, (std::set<std::string>{"p"}));
    EXPECT_TRUE(after.excludedLocalFontHashes.contains("r1"));
    EXPECT_EQ(after.remoteFontCount, 0u);

    // Here the count matches the set, so the first call takes it from 1 to 0. The second hash has
    // no catalog entry to remove but is still excluded.
    AppConfig counted = connected();
    store(counted);
    ASSERT_TRUE(forget_catalog_font(device, "r1"));
    ASSERT_TRUE(forget_catalog_font(device, "not-in-catalog"));
    EXPECT_EQ(stored().remoteFontCount, 0u);
    EXPECT_TRUE(stored().excludedLocalFontHashes.contains("not-in-catalog"));
}

TEST_F(ConfigChanges, ApprovedPairingClearsTheOldConnectionState) {
    AppConfig config = default_config();
    config.pendingPairing = PendingPairing{other_device, "CODE", "https://v", time_at("2026-03-01T12:00:00Z"), "old"};
    config.lastError = "Offline";
    config.nextRetryAt = time_at("2026-03-01T12:00:00Z");
    config.connectionNotice = "This computer was disconnected from Zelvane.";
    config.syncFailures = 4;
    config.syncPaused = true;
    config.recentFontErrors = {problem(FontOperation::Upload, "a.ttf", time_at("2026-03-01T11:00:00Z"))};
    // Graphic problems are filled too, since pairing clears only the font list; this copy must
    // survive.
    config.recentGraphicErrors = config.recentFontErrors;
    store(config);

    FontEntitlements const pro{"pro", 100, 3, 1, 2};
    ASSERT_TRUE(store_pairing_result(device, pro));
    AppConfig expected = config;
    expected.deviceId = device;
    expected.entitlements = pro;
    expected.pendingPairing.reset();
    expected.lastError.reset();
    expected.nextRetryAt.reset();
    expected.connectionNotice.reset();
    expected.syncFailures = 0;
    expected.syncPaused = false;
    expected.recentFontErrors.clear();
    EXPECT_EQ(stored(), expected);

    // Pairing with another device replaces the stored id; unlike the device changes tested above,
    // no match is required.
    ASSERT_TRUE(store_pairing_result(other_device, std::nullopt));
    EXPECT_EQ(stored().entitlements, pro) << "entitlements stay when the service sent none";
    EXPECT_EQ(stored().deviceId, other_device);
}

}  // namespace
}  // namespace zvn
