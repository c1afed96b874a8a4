// The saved-project downloads inside a whole sync cycle, with the program's own engine.

#include <gtest/gtest.h>

#include "support/font_service.h"
#include "support/projects_service.h"
#include "support/sync_fixture.h"
#include "sync/sync_cycle.h"

namespace zvn {
namespace {

using test::numbered_id;
using test::Reply;
using test::ServedFile;
using test::ServedProject;

// Whole cycles against a service with one saved project of two files, where the check-in succeeds
// unless a test changes its answer. The helper services are members, so they are set up before the
// constructor body adds its own answers.
struct ProjectsStepTest : test::SyncFixture {
    ProjectsStepTest() {
        service.on("POST", "/api/sync/v1/devices/check-in", Reply::empty(204));
        served.set_projects({ServedProject{numbered_id("a0000000", 1), "garden-sign", "Garden sign",
                                           {ServedFile{.id = numbered_id("f0000000", 1), .filename = "sign.svg", .bytes = "<svg/>"},
                                            ServedFile{.id = numbered_id("f0000000", 2), .filename = "back.svg", .bytes = "<svg>b</svg>"}}}});
    }
    // The default trigger is Manual, so a plain run() stands for the user's Sync now; a test of
    // automatic behaviour has to pass Auto.
    SyncOutcome run(SyncTrigger trigger = SyncTrigger::Manual) {
        return run_sync_cycle(services(), trigger, [this](SyncEvent const& event) {
            if (auto const* p = std::get_if<SyncProgress>(&event); p && p->phase == "projects")
                progress.push_back(std::to_string(p->done) + "/" + std::to_string(p->total));
        });
    }
    test::FontService fonts{service};
    test::ProjectsService served{service};
    // Collects over all runs of a test and is not cleared between them.
    std::vector<std::string> progress;
};

TEST_F(ProjectsStepTest, DownloadsSavedProjectsAndRecordsThem) {
    pair();
    auto const outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->projectsDownloaded, 2u);
    // The total counts files, not projects: 0/0 opens the phase, then one report follows each of
    // the two files. The link file checked below is not part of the count.
    EXPECT_EQ(progress, (std::vector<std::string>{"0/0", "1/2", "2/2"}));
    EXPECT_TRUE(std::filesystem::exists(folder("Zelvane Projects") / "Garden sign" / "Open on Zelvane.url"));
    auto const c = config();
    EXPECT_EQ(c.savedProjectCount, 1u);
    EXPECT_TRUE(c.recentProjectErrors.empty());
    EXPECT_EQ(c.lastError, std::nullopt);
}

TEST_F(ProjectsStepTest, A401FromAFileAddressFailsTheFileAndNeverDisconnects) {
    pair();
    // Takes the place of the first file's normal answer; the second file is still served, hence
    // one download below.
    service.on("GET", test::ProjectsService::storage_path(numbered_id("f0000000", 1)),
               Reply::json(401, R"({"error":"This link has expired."})"));
    auto const outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->projectsDownloaded, 1u);
    auto const c = config();
    // Only the storage address refused the request, so the pairing and its token must still be
    // there.
    EXPECT_EQ(c.deviceId, device_id);
    EXPECT_TRUE(credentials.load_device_token().has_value());
    ASSERT_EQ(c.recentProjectErrors.size(), 1u);
    EXPECT_EQ(c.recentProjectErrors[0].fileName, "sign.svg");
    EXPECT_EQ(c.lastError, "sign.svg: Zelvane returned 401 while contacting /storage/projects/" + numbered_id("f0000000", 1) + ".");
}

// A projects folder that holds none of the files synced before (a pulled drive's mount point) is
// left alone by automatic runs; the user is told at once, even when the run fails afterwards, and
// the notice stays until Sync now takes the folder as the synced one.
TEST_F(ProjectsStepTest, AFolderHoldingNoneOfTheFilesWaitsForSyncNowAndSaysSo) {
    pair();
    ASSERT_TRUE(run());
    auto const projects = folder("Zelvane Projects");
    std::filesystem::rename(projects, folder("pulled drive"));
    std::filesystem::create_directory(projects);

    // The check-in is sent after the projects step, so this run has already looked at the folder
    // when it fails.
    service.on("POST", "/api/sync/v1/devices/check-in", Reply::json(500, R"({"error":"Down."})"));
    EXPECT_FALSE(run(SyncTrigger::Auto));
    auto const told = config().recentProjectErrors;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].fileName, "Zelvane Projects");
    EXPECT_TRUE(told[0].message.starts_with("This folder holds none of the project files synced before"));

    service.on("POST", "/api/sync/v1/devices/check-in", Reply::empty(204));
    auto const automatic = run(SyncTrigger::Auto);
    ASSERT_TRUE(automatic) << automatic.error().message;
    EXPECT_EQ(automatic->projectsDownloaded, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(projects));
    // Comparing the whole list shows that a successful automatic run neither clears the notice nor
    // adds a second one.
    EXPECT_EQ(config().recentProjectErrors, told);

    // The default Manual trigger accepts the empty folder, so both files are fetched again
    // although an earlier run had recorded them.
    auto const now = run();
    ASSERT_TRUE(now) << now.error().message;
    EXPECT_EQ(now->projectsDownloaded, 2u);
    EXPECT_TRUE(std::filesystem::exists(projects / "Garden sign" / "sign.svg"));
}

}  // namespace
}  // namespace zvn
