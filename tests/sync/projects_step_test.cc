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

struct ProjectsStepTest : test::SyncFixture {
    ProjectsStepTest() {
        service.on("POST", "/api/sync/v1/devices/check-in", Reply::empty(204));
        served.set_projects({ServedProject{numbered_id("a0000000", 1), "garden-sign", "Garden sign",
                                           {ServedFile{.id = numbered_id("f0000000", 1), .filename = "sign.svg", .bytes = "<svg/>"},
                                            ServedFile{.id = numbered_id("f0000000", 2), .filename = "back.svg", .bytes = "<svg>b</svg>"}}}});
    }
    SyncOutcome run() {
        return run_sync_cycle(services(), SyncTrigger::Manual, [this](SyncEvent const& event) {
            if (auto const* p = std::get_if<SyncProgress>(&event); p && p->phase == "projects")
                progress.push_back(std::to_string(p->done) + "/" + std::to_string(p->total));
        });
    }
    test::FontService fonts{service};
    test::ProjectsService served{service};
    std::vector<std::string> progress;
};

TEST_F(ProjectsStepTest, DownloadsSavedProjectsAndRecordsThem) {
    pair();
    auto const outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->projectsDownloaded, 2u);
    EXPECT_EQ(progress, (std::vector<std::string>{"0/0", "1/2", "2/2"}));
    EXPECT_TRUE(std::filesystem::exists(folder("Zelvane Projects") / "Garden sign" / "Open on Zelvane.url"));
    auto const c = config();
    EXPECT_EQ(c.savedProjectCount, 1u);
    EXPECT_TRUE(c.recentProjectErrors.empty());
    EXPECT_EQ(c.lastError, std::nullopt);
}

TEST_F(ProjectsStepTest, A401FromAFileAddressFailsTheFileAndNeverDisconnects) {
    pair();
    service.on("GET", test::ProjectsService::storage_path(numbered_id("f0000000", 1)),
               Reply::json(401, R"({"error":"This link has expired."})"));
    auto const outcome = run();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->projectsDownloaded, 1u);
    auto const c = config();
    EXPECT_EQ(c.deviceId, device_id);
    EXPECT_TRUE(credentials.load_device_token().has_value());
    ASSERT_EQ(c.recentProjectErrors.size(), 1u);
    EXPECT_EQ(c.recentProjectErrors[0].fileName, "sign.svg");
    EXPECT_EQ(c.lastError, "sign.svg: Zelvane returned 401 while contacting /storage/projects/" + numbered_id("f0000000", 1) + ".");
}

}  // namespace
}  // namespace zvn
