// The file watcher on the graphics folder, with the real inotify watcher: what the user saves
// requests a sync, what the graphics sync itself writes does not.

#include <gtest/gtest.h>

#include <fstream>

#include "support/graphics_fixture.h"
#include "support/sync_fixture.h"
#include "sync/adapter_registry.h"
#include "sync/file_watcher_thread.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct GraphicsWatchTest : test::SyncFixture {
    void SetUp() override {
        fs::create_directories(graphics);
        auto made = make_inotify_file_watcher();
        ASSERT_TRUE(made.has_value()) << made.error();
        watcher = std::move(*made);
        std::vector<fs::path> roots;
        ASSERT_EQ(update_watch_roots(*watcher, roots, all_adapters()), std::set<std::string>{"graphics"});
    }

    // The batches of every notification until one names `path`, for at most 20 s of real time
    // (a loaded machine can be slow to deliver); none when it never came.
    std::optional<WatchBatch> batch_naming(fs::path const& path) {
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = watcher->next(100ms);
            auto const* note = std::get_if<WatchNotification>(&message);
            if (!note || note->kind == WatchEventKind::Access) continue;
            auto batch = classify_watch_paths(note->paths, all_adapters(), clock.now_monotonic(), note->rescan);
            if (std::ranges::find(note->paths, path) != note->paths.end()) return batch;
        }
        return std::nullopt;
    }

    fs::path const graphics = folder("Zelvane");
    std::unique_ptr<FileWatcher> watcher;
};

TEST_F(GraphicsWatchTest, NewSvgInANewSubfolderRequestsAWatcherSync) {
    pair();
    fs::create_directories(graphics / "Holiday" / "Winter");
    std::ofstream(graphics / "Holiday" / "Winter" / "Tree.svg") << "<svg/>";
    auto batch = batch_naming(graphics / "Holiday" / "Winter" / "Tree.svg");
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->kinds, std::set<std::string>{"graphics"});

    WatcherContext context(services());
    handle_watch_batch(context, std::move(*batch));
    EXPECT_EQ(scheduler.snapshot().pendingKind, "watcher");
}

TEST(GraphicsWatch, TheSyncsOwnDownloadsDoNotComeBack) {
    test::GraphicsWorld world;
    fs::create_directories(world.folder());
    auto watcher = make_inotify_file_watcher();
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    ASSERT_TRUE((*watcher)->watch_recursive(world.folder()).has_value());
    world.library.add("Moon", "Sky/Night", "<svg>moon</svg>");
    ASSERT_EQ(world.synced().report.downloaded, 1u);
    // A save of the user's after the sync: every notification before it is the download's (the
    // new folders, the staged file and its rename).
    auto const sentinel = world.folder() / "Mine.svg";
    std::ofstream(sentinel) << "<svg/>";

    std::set<std::string> kinds;
    bool sentinel_seen = false;
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (!sentinel_seen && std::chrono::steady_clock::now() < deadline) {
        auto message = (*watcher)->next(100ms);
        auto const* note = std::get_if<WatchNotification>(&message);
        if (!note || note->kind == WatchEventKind::Access) continue;
        if (std::ranges::find(note->paths, sentinel) != note->paths.end()) {
            sentinel_seen = true;
            continue;
        }
        auto const batch =
            classify_watch_paths(note->paths, all_adapters(), std::chrono::steady_clock::now(), note->rescan);
        kinds.insert(batch.kinds.begin(), batch.kinds.end());
    }
    EXPECT_TRUE(sentinel_seen);
    EXPECT_TRUE(kinds.empty());
}

}  // namespace
}  // namespace zvn
