// Whole sync cycles with the file-watcher thread running as in the program: an automatic run
// reuses the last scan of the graphics folder while the watcher proves it unchanged, and sees
// every change a walk would.

#include <gtest/gtest.h>

#include <fstream>

#include "graphics/graphics_scan.h"
#include "support/font_service.h"
#include "support/graphics_service.h"
#include "support/sync_fixture.h"
#include "support/watcher_thread.h"
#include "sync/sync_cycle.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

struct GraphicsWalkReuse : test::SyncFixture {
    void SetUp() override {
        pair();
        service.on("POST", "/api/sync/v1/devices/check-in", test::Reply::empty(204));
        (void)graphics.add("Star", "Shapes", "<svg>star</svg>");
        fs::create_directories(folder("Zelvane"));
    }

    void start_watcher() {
        watcher.emplace(services(), folder("barrier"));
        ASSERT_TRUE(watcher->ready());
    }

    // How many times the cycle walked the graphics folder; the run must succeed.
    std::uint64_t walks(SyncTrigger trigger = SyncTrigger::Auto) {
        auto const before = graphics_folder_walks();
        auto const outcome = run_sync_cycle(services(), trigger, [](SyncEvent const&) {});
        EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
        return graphics_folder_walks() - before;
    }

    void write(fs::path const& path, std::string const& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // The graphics uploaded since the test began: new ones (POST) and changes (PUT).
    std::size_t uploads() {
        std::size_t count = 0;
        for (auto const& request : service.requests())
            if (request.path.starts_with("/api/sync/v1/graphics") && (request.method == "POST" || request.method == "PUT"))
                ++count;
        return count;
    }

    test::FontService fonts{service};
    test::GraphicsService graphics{service};
    std::optional<test::WatcherThread> watcher;
};

TEST_F(GraphicsWalkReuse, AnAutomaticRunReusesTheScanUntilTheFolderChangesAndSyncNowAlwaysWalks) {
    start_watcher();
    EXPECT_EQ(walks(), 1u);  // downloads Star: the folder changed
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(walks(), 0u);
    EXPECT_TRUE(fs::exists(folder("Zelvane") / "Shapes/Star.svg"));

    EXPECT_EQ(walks(SyncTrigger::Manual), 1u);
    EXPECT_EQ(walks(SyncTrigger::Tray), 1u);
    EXPECT_EQ(walks(), 0u);  // the user's walk serves the next automatic run

    // Saved just before the cycle, in a new subfolder: seen at once.
    write(folder("Zelvane") / "New/Deeper/Moon.svg", "<svg>moon</svg>");
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(uploads(), 1u);
    EXPECT_TRUE(graphics.library().size() == 2u);
    EXPECT_EQ(walks(), 0u);

    // Changed in place, same size.
    write(folder("Zelvane") / "Shapes/Star.svg", "<svg>STAR</svg>");
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(uploads(), 2u);
    EXPECT_EQ(walks(), 0u);
}

TEST_F(GraphicsWalkReuse, WithoutAWatcherEveryRunWalks) {
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(walks(), 1u);
}

TEST_F(GraphicsWalkReuse, AGraphicWithAnotherNameOutsideTheFolderIsLookedAtEveryRun) {
    auto const outside = folder("elsewhere") / "Sun.svg";
    write(outside, "<svg>sun</svg>");
    fs::create_hard_link(outside, folder("Zelvane") / "Sun.svg");
    start_watcher();
    (void)walks();
    (void)walks();
    EXPECT_EQ(walks(), 0u);
    auto const uploaded = uploads();

    // Written through its other name: the watcher sees nothing in the graphics folder.
    write(outside, "<svg>sun, brighter</svg>");
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(uploads(), uploaded + 1);
}

}  // namespace
}  // namespace zvn
