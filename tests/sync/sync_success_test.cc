/*
 * Checks what a successful sync run writes into the stored configuration. A test stores a
 * configuration left over from failed runs, passes a run result and a fixed time to
 * record_sync_success, and reads the configuration back. The result covers the font catalog, the
 * entitlements and the optional outcomes of the graphics and projects steps. Whether the
 * change-feed cursor moves on depends on both steps and on the cursor the run started with, and a
 * result for a different device must leave the file as it was.
 */
#include "sync/sync_success.h"

#include <chrono>

#include <gtest/gtest.h>

#include "base/rfc3339.h"
#include "support/config_sandbox.h"

namespace zvn {
namespace {

using std::chrono::hours;

// value() throws on text that does not parse, so a mistyped literal fails the test at once; the
// same goes for id below.
UtcTime at(std::string_view text) { return parse_rfc3339(text).value(); }
Uuid id(std::string_view text) { return parse_uuid(text).value(); }

class RecordSyncSuccess : public test::ConfigSandbox {
protected:
    Uuid const device = id("7c9e6679-7425-40de-944b-e07fc1f90ae7");
    Uuid const g1 = id("10000000-0000-4000-8000-000000000001");
    Uuid const g2 = id("20000000-0000-4000-8000-000000000002");
    Uuid const g3 = id("30000000-0000-4000-8000-000000000003");
    UtcTime const now = at("2026-03-10T12:00:00Z");

    // A connected computer after a failed sync, with a change-feed position waiting for a sync.
    AppConfig backed_off() {
        AppConfig config = default_config();
        config.deviceId = device;
        config.syncAllFonts = true;
        // The second hash is missing from the catalog in run(), which makes it a font that was
        // removed on the service since the last sync.
        config.remoteFontHashes = {"kept", "removed-elsewhere"};
        config.remoteFontCount = 2;
        config.syncFailures = 3;
        config.nextRetryAt = now + hours{1};
        config.syncPaused = true;
        config.connectionNotice = "Notice";
        config.lastError = "Offline";
        // The feed has been processed up to c1; c2 is known but waits for a sync to cover it.
        config.changeCursor = "c1";
        config.pendingChangeCursor = "c2";
        config.skippedGraphicIds = {g1, g3};
        config.recentGraphicErrors = {{FontOperation::Upload, "old.svg", "Old problem", now - hours{1}}};
        config.recentProjectErrors = config.recentGraphicErrors;
        return config;
    }

    SyncSuccess run() const {
        SyncSuccess run;
        run.entitlements = {"pro", 100, 3, 1000, 2000};
        run.deviceId = device;
        // Two entries share the hash "kept" under different ids, so counts by entry and by hash
        // differ: three against two.
        run.catalog = {{g1, "kept", "K.ttf", 1}, {g2, "new", "N.ttf", 2}, {g3, "kept", "K2.ttf", 3}};
        // Equal to the pending cursor in backed_off(), which is what allows that cursor to be
        // taken over.
        run.startCursor = "c2";
        return run;
    }
};

TEST_F(RecordSyncSuccess, StoresTheCatalogTheStepsAndClearsTheBackOff) {
    store(backed_off());
    auto sync = run();
    sync.summary = "Saved projects: Zelvane is busy.";
    GraphicsOutcome graphics;
    graphics.remoteGraphicCount = 9;
    graphics.deletedHere = {g2};
    // The ids present in the library. The skipped ids g1 and g3 gain the deleted g2 and are then
    // cut down to this set, which leaves g2 and g3.
    graphics.libraryIds = std::set<Uuid>{g2, g3};
    // The age of 400 hours shows that replacing the list does not drop old entries.
    graphics.errors = {{FontOperation::Install, "b.svg", "In use", now - hours{400}}};
    graphics.complete = true;
    sync.graphics = graphics;
    ProjectsOutcome projects;  // no count: its problems merge into what is known
    projects.errors = {{FontOperation::Install, "cut.lbrn2", "Too large", now}};
    projects.complete = true;
    sync.projects = projects;

    ASSERT_TRUE(record_sync_success(sync, now));
    auto const after = stored();
    EXPECT_EQ(after.remoteFontCount, 3u) << "entries sharing a hash count one each";
    EXPECT_EQ(after.remoteFontHashes, (std::set<std::string>{"kept", "new"}));
    // For a shared hash the later catalog entry wins, so "kept" points to g3 and not to g1.
    EXPECT_EQ(after.remoteFontIds, (std::map<std::string, Uuid>{{"kept", g3}, {"new", g2}}));
    EXPECT_EQ(after.excludedLocalFontHashes, (std::set<std::string>{"removed-elsewhere"}));
    EXPECT_EQ(after.entitlements, sync.entitlements);
    EXPECT_EQ(after.remoteGraphicCount, 9u);
    EXPECT_EQ(after.skippedGraphicIds, (std::set<Uuid>{g2, g3})) << "g1 left the library";
    EXPECT_EQ(after.recentGraphicErrors, graphics.errors) << "a whole view replaces the list, old entries included";
    EXPECT_EQ(after.savedProjectCount, 0u);
    // The new problem comes first and the one already stored follows, because the outcome had no
    // project count.
    ASSERT_EQ(after.recentProjectErrors.size(), 2u);
    EXPECT_EQ(after.recentProjectErrors[0].fileName, "cut.lbrn2");
    EXPECT_EQ(after.lastSyncAt, now);
    // A run that succeeds can still carry a summary of a step's problem, and that replaces the old
    // "Offline".
    EXPECT_EQ(after.lastError, sync.summary);
    EXPECT_EQ(after.syncFailures, 0u);
    EXPECT_FALSE(after.nextRetryAt || after.syncPaused || after.connectionNotice);
    // Both steps were complete and the run began with c2 still pending, so c2 becomes the current
    // cursor and nothing stays pending.
    EXPECT_EQ(after.changeCursor, "c2");
    EXPECT_FALSE(after.pendingChangeCursor);
}

TEST_F(RecordSyncSuccess, IncompleteStepOrNewerCursorLeavesTheCursorsPending) {
    struct Case {
        std::string_view name;
        bool graphics_complete, projects_complete;
        std::optional<std::string> start_cursor;
    };
    // Each case breaks one condition for moving the cursor on. In the third the run began at c1,
    // so it may have missed what c2 announced.
    Case const cases[] = {
        {"graphics stopped early", false, true, "c2"},
        {"projects stopped early", true, false, "c2"},
        {"feed stored a newer cursor during the run", true, true, "c1"},
        {"run started without a pending cursor", true, true, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored again for each case, because recording the previous one changed the file.
        store(backed_off());
        auto sync = run();
        sync.graphics = GraphicsOutcome{};
        sync.graphics->complete = c.graphics_complete;
        sync.projects = ProjectsOutcome{};
        sync.projects->complete = c.projects_complete;
        sync.startCursor = c.start_cursor;
        ASSERT_TRUE(record_sync_success(sync, now));
        auto const after = stored();
        EXPECT_EQ(after.changeCursor, "c1");
        EXPECT_EQ(after.pendingChangeCursor, "c2");
        // The back-off is cleared even though the cursors stay where they were.
        EXPECT_EQ(after.syncFailures, 0u);
        EXPECT_FALSE(after.nextRetryAt || after.syncPaused || after.connectionNotice);
        EXPECT_EQ(after.skippedGraphicIds, backed_off().skippedGraphicIds) << "no library ids: nothing pruned";
    }
}

TEST_F(RecordSyncSuccess, ChangesNothingForAnotherDevice) {
    auto config = backed_off();
    store(config);
    auto const before = file_text("config.json");
    auto sync = run();
    sync.deviceId = g1;
    ASSERT_TRUE(record_sync_success(sync, now));
    // Comparing the raw text also catches a changed time or error; the call still reports success.
    EXPECT_EQ(file_text("config.json"), before);

    // A computer that no longer has a device id is treated like a different device.
    config.deviceId.reset();
    store(config);
    ASSERT_TRUE(record_sync_success(run(), now));
    EXPECT_EQ(stored(), config);
}

}  // namespace
}  // namespace zvn
