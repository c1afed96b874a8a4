/*
 * Fixes the exact JSON text of the sync report and of the event payloads. Text is compared instead
 * of parsed values, so the order of the keys and the presence of the null ones count too. Reports
 * go through sync_report_json(), payloads through to_json() and the compact writer.
 */
#include "adapters/sync_results.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_io.h"

namespace zvn {
namespace {

TEST(SyncReport, AlreadyRunningReportKeepsEveryKeyInOrder) {
    EXPECT_EQ(sync_report_json(already_running_report()),
              R"({"scanned":0,"uploaded":0,"installed":0,"removed":0,"skipped":0,"failed":0,"waiting":0,)"
              R"("graphics":null,"projectsDownloaded":0,"alreadyRunning":true})");
}

TEST(SyncReport, GraphicsStepWithNothingToDoStillReportsItsCounters) {
    SyncReport report;
    report.scanned = 3;
    // An engaged but empty GraphicsReport must give an object with its zeros; null is kept for a
    // report without one.
    report.graphics = GraphicsReport{};
    // Set on the nested report alone: the outer "failed" has to stay 0.
    report.graphics->failed = 1;
    EXPECT_EQ(sync_report_json(report),
              R"({"scanned":3,"uploaded":0,"installed":0,"removed":0,"skipped":0,"failed":0,"waiting":0,)"
              R"("graphics":{"uploaded":0,"downloaded":0,"updated":0,"moved":0,"removed":0,"failed":1},)"
              R"("projectsDownloaded":0,"alreadyRunning":false})");
}

TEST(SyncPayloads, WriteNullForAbsentValues) {
    struct Case {
        std::string_view name;
        // The ordered type keeps the keys as to_json() inserted them; plain nlohmann::json would
        // sort them by name.
        nlohmann::ordered_json value;
        std::string_view text;
    };
    // The counterpart of the uploaded font below: here both optional fields are set, and the
    // seconds come out as a number, not a string.
    SyncFontPayload waiting{"ab", "A.ttf", SyncFontStatus::Waiting,
                            "Zelvane limits how fast fonts upload. Resuming shortly.", 30};
    Case const cases[] = {
        {"started", to_json(SyncStartedPayload{"watcher"}), R"({"trigger":"watcher"})"},
        {"progress", to_json(SyncProgressPayload{"uploading", 2, 5}), R"({"phase":"uploading","done":2,"total":5})"},
        {"failed cycle", to_json(SyncFinishedPayload{std::nullopt, "Could not reach Zelvane."}),
         R"({"report":null,"error":"Could not reach Zelvane."})"},
        {"uploaded font", to_json(SyncFontPayload{"ab", "A.ttf", SyncFontStatus::Uploaded, {}, {}}),
         R"({"sha256":"ab","fileName":"A.ttf","status":"uploaded","message":null,"resumeInSeconds":null})"},
        {"waiting font", to_json(waiting),
         R"({"sha256":"ab","fileName":"A.ttf","status":"waiting","message":"Zelvane limits how fast fonts upload. Resuming shortly.","resumeInSeconds":30})"},
    };
    for (auto const& c : cases) {
        // Names the case in a failure message, as the loop shares one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::write_compact(c.value), c.text);
    }
}

}  // namespace
}  // namespace zvn
