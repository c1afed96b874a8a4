/*
 * Checks how sync events become page events, tray refreshes and log lines, using a fake app handle
 * that records its calls in order. The start and the end of a cycle are each followed by
 * "state-changed" and a tray refresh, while progress and font events send just themselves. Failing
 * emits must not cut that sequence short. Whole call lists are compared, so an extra, missing or
 * reordered call fails a test.
 */
#include "adapters/sync_events.h"

#include <gtest/gtest.h>

#include "support/fake_app_handle.h"
#include "support/log_capture.h"

namespace zvn {
namespace {

using Call = test::FakeAppHandle::Call;

TEST(EmitStateChanged, EmitsThenRefreshesTrayEvenWhenTheEmitFails) {
    test::FakeAppHandle app;
    emit_state_changed(app);
    // The fake still records an emit that it fails, so the second round looks just like the first
    // in the list.
    app.fail_emits();
    emit_state_changed(app);
    EXPECT_EQ(app.calls(), (std::vector<Call>{{"emit", "state-changed", "null"},
                                              {"refresh_tray", "", ""},
                                              {"emit", "state-changed", "null"},
                                              {"refresh_tray", "", ""}}));
}

TEST(ForwardSyncEvent, ACycleBecomesPageEventsAndLogLines) {
    test::FakeAppHandle app;
    test::LogCapture log;
    SyncReport report;
    // Two different non-zero counters, so that swapped fields would show in both the JSON and the
    // log line.
    report.scanned = 3;
    report.uploaded = 1;

    forward_sync_event(app, SyncStarted{SyncTrigger::Tray});
    forward_sync_event(app, SyncProgress{"graphics", 1, 4});
    forward_sync_event(app, SyncFont{SyncFontPayload{"ab", "A.ttf", SyncFontStatus::Uploaded, std::nullopt, std::nullopt}});
    forward_sync_event(app, SyncFinished{report});

    EXPECT_EQ(app.calls(),
              (std::vector<Call>{
                  {"emit", "sync-started", R"({"trigger":"tray"})"},
                  {"emit", "state-changed", "null"},
                  {"refresh_tray", "", ""},
                  {"emit", "sync-progress", R"({"phase":"graphics","done":1,"total":4})"},
                  {"emit", "sync-font",
                   R"({"sha256":"ab","fileName":"A.ttf","status":"uploaded","message":null,"resumeInSeconds":null})"},
                  {"emit", "sync-finished",
                   R"({"report":{"scanned":3,"uploaded":1,"installed":0,"removed":0,"skipped":0,"failed":0,)"
                   R"("waiting":0,"graphics":null,"projectsDownloaded":0,"alreadyRunning":false},"error":null})"},
                  {"emit", "state-changed", "null"},
                  {"refresh_tray", "", ""},
              }));
    EXPECT_TRUE(log.contains(" INFO  zvn_desktop_lib::app Sync started (tray)."));
    // The log line is shorter than the page's report: it leaves out skipped, graphics and
    // projectsDownloaded.
    EXPECT_TRUE(log.contains(
        " INFO  zvn_desktop_lib::app Sync finished: scanned 3, uploaded 1, installed 0, removed 0, failed 0, waiting 0."));
}

TEST(ForwardSyncEvent, AFailedCycleCarriesTheMessageAndStillRefreshesWhenEmitsFail) {
    test::FakeAppHandle app;
    test::LogCapture log;
    // Set before the only event, so both emits fail and the tray refresh still has to follow.
    app.fail_emits();
    ServiceError error;
    error.message = "Could not reach Zelvane.";
    forward_sync_event(app, SyncFinished{std::unexpected(error)});

    // A failed cycle has a null report and the message as error, the reverse of a finished one.
    EXPECT_EQ(app.calls(), (std::vector<Call>{{"emit", "sync-finished", R"({"report":null,"error":"Could not reach Zelvane."})"},
                                              {"emit", "state-changed", "null"},
                                              {"refresh_tray", "", ""}}));
    EXPECT_TRUE(log.contains(" WARN  zvn_desktop_lib::app Sync failed: Could not reach Zelvane."));
}

}  // namespace
}  // namespace zvn
