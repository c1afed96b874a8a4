#include "sync/file_watcher_thread.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/own_changes.h"
#include "support/fake_file_watcher.h"
#include "support/sync_fixture.h"
#include "sync/adapter_registry.h"
#include "sync/sync_worker.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WatcherTest : test::SyncFixture {
    void SetUp() override {
        fs::create_directories(graphics);
        fs::create_directories(fonts);
    }
    WatchBatch classify(std::vector<fs::path> paths, bool rescan = false) {
        return classify_watch_paths(paths, all_adapters(), clock.now_monotonic(), rescan);
    }
    fs::path const graphics = folder("Zelvane");
    fs::path const fonts = folder("fonts");
};

TEST_F(WatcherTest, ClassifiesChangedPathsByAdapter) {
    struct Case {
        std::string_view name;
        fs::path path;
        std::set<std::string> kinds;
    };
    std::vector<Case> const cases = {
        {"svg in the graphics folder", graphics / "Art" / "logo.svg", {"graphics"}},
        {"a folder", graphics / "Art", {"graphics"}},
        {"png", graphics / "logo.png", {}},
        {"hidden file", graphics / ".logo.svg", {}},
        {"staged file", graphics / ".logo.svg.zvn-1a2b3c4d.tmp", {}},
        {"sibling folder beginning with the root's name", folder("Zelvane Projects") / "a.svg", {}},
        {"font", fonts / "Inter.TTF", {"fonts"}},
        {"svg among the fonts", fonts / "a.svg", {}},
        {"elsewhere", folder("other") / "a.svg", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const batch = classify({c.path});
        EXPECT_EQ(batch.kinds, c.kinds);
        EXPECT_TRUE(batch.waitingWritePaths.empty());
    }
}

TEST_F(WatcherTest, OwnWritesAreIgnoredForTenSeconds) {
    auto const file = graphics / "logo.svg";
    mark_own_change(file, clock.now_monotonic());
    clock.advance(3s);
    EXPECT_TRUE(classify({file}).kinds.empty());
    clock.advance(7s);
    EXPECT_EQ(classify({file}).kinds, std::set<std::string>{"graphics"});
}

TEST_F(WatcherTest, ARescanMarksEveryAdapterWithAPathUnderItsRoots) {
    EXPECT_EQ(classify({graphics, fonts}, true).kinds, (std::set<std::string>{"fonts", "graphics"}));
    // Whatever the names: an ignored name under the root still counts.
    EXPECT_EQ(classify({graphics / ".hidden"}, true).kinds, std::set<std::string>{"graphics"});
    EXPECT_TRUE(classify({}, true).kinds.empty());
}

TEST_F(WatcherTest, GraphicsSwitchedOffIsNotWatched) {
    change_config([](AppConfig& c) { c.syncGraphics = false; });
    EXPECT_TRUE(classify({graphics / "logo.svg"}).kinds.empty());
    EXPECT_TRUE(adapter_for_kind("graphics")->is_available());
}

TEST_F(WatcherTest, APairedComputerRequestsAWatcherSync) {
    pair();
    WatcherContext context(services());
    handle_watch_batch(context, WatchBatch{{}, {"graphics"}});
    EXPECT_EQ(scheduler.snapshot().pendingKind, "watcher");
    EXPECT_TRUE(app->calls().empty());
}

TEST_F(WatcherTest, WithoutAutoSyncABurstRefreshesThePageEveryTwoSeconds) {
    WatcherContext context(services());
    for (int i = 0; i < 5; ++i) {
        handle_watch_batch(context, WatchBatch{{}, {"graphics"}});
        clock.advance(1s);
    }
    EXPECT_EQ(app->events(), (std::vector<std::string>{"state-changed", "state-changed", "state-changed"}));
    EXPECT_EQ(scheduler.snapshot().pendingKind, std::nullopt);
}

TEST_F(WatcherTest, TheThreadWatchesRootsThatAppearLaterAndRequestsSyncs) {
    pair();
    change_config([&](AppConfig& c) { c.lastSyncAt = clock.now_utc(); });  // the tick requests no sync
    fs::remove_all(graphics);
    test::FakeFileWatcher watcher;
    // A font saved: one request.
    watcher.then(WatchNotification{WatchEventKind::Create, {fonts / "New.otf"}, false});
    // Only read: nothing.
    watcher.then(WatchNotification{WatchEventKind::Access, {fonts / "Old.otf"}, false});
    // The graphics folder appears; the worker's next minute tick wakes the thread, which watches it
    // and asks for a sync.
    watcher.then(WatchTimeout{}, [&] {
        EXPECT_TRUE(std::holds_alternative<RunBatch>(scheduler.wait_next_job()));
        fs::create_directories(graphics);
        periodic_sync_check(services());
        EXPECT_EQ(watcher.wakes, 1);
    });
    // Deleted and created again: watched again at the next check.
    watcher.then(WatchTimeout{}, [&] {
        EXPECT_TRUE(std::holds_alternative<RunBatch>(scheduler.wait_next_job()));
        watcher.lose(graphics);
        clock.advance(60s);
    });
    WatcherContext context(services());
    file_watcher_thread(context, watcher);

    EXPECT_EQ(watcher.watch_calls, (std::vector<fs::path>{fonts, graphics, graphics}));
    EXPECT_EQ(scheduler.snapshot().pendingKind, "watcher");
}

// An idle program's watcher holding every root has nothing to look for: it waits for changes
// alone, and takes up its minute's look again only while a root it should hold is not held.
TEST_F(WatcherTest, TheThreadLooksAgainOnATimerOnlyWhileARootIsNotHeld) {
    test::FakeFileWatcher watcher;
    watcher.then(WatchNotification{WatchEventKind::Create, {fonts / "New.otf"}, false});
    watcher.then(WatchTimeout{}, [&] { watcher.lose(graphics); });  // the folder was deleted
    watcher.then(WatchTimeout{}, [&] { clock.advance(60s); });
    WatcherContext context(services());
    file_watcher_thread(context, watcher);

    auto const minute = std::chrono::milliseconds(60s);
    ASSERT_EQ(watcher.waits.size(), 4u);
    EXPECT_GT(watcher.waits[0], std::chrono::milliseconds(1h));
    EXPECT_GT(watcher.waits[1], std::chrono::milliseconds(1h));
    EXPECT_EQ(watcher.waits[2], minute);  // the lost root is looked for
    EXPECT_GT(watcher.waits[3], std::chrono::milliseconds(1h));  // and held again
    EXPECT_EQ(watcher.watch_calls, (std::vector<fs::path>{fonts, graphics, graphics}));
}

// A root the settings add while the watcher waits without a timer: the worker's minute tick sees
// it and wakes the watcher, which watches it and syncs its files. A tick with nothing new wakes
// nobody.
TEST_F(WatcherTest, TheTickWakesTheWatcherForARootTheSettingsAdded) {
    pair();
    change_config([&](AppConfig& c) {
        c.syncGraphics = false;
        c.lastSyncAt = clock.now_utc();  // no automatic sync is due: the tick requests none
    });
    auto const services = this->services();
    test::FakeFileWatcher watcher;
    watcher.then(WatchTimeout{}, [&] {
        periodic_sync_check(services);
        EXPECT_EQ(watcher.wakes, 0);
        change_config([](AppConfig& c) { c.syncGraphics = true; });
        periodic_sync_check(services);
        EXPECT_EQ(watcher.wakes, 1);
    });
    WatcherContext context(services);
    file_watcher_thread(context, watcher);

    EXPECT_EQ(watcher.watch_calls, (std::vector<fs::path>{fonts, graphics}));
    EXPECT_EQ(scheduler.snapshot().pendingKind, "watcher");
    // Once the thread has ended, a tick has nobody to wake.
    change_config([](AppConfig& c) { c.syncGraphics = false; });
    periodic_sync_check(services);
    EXPECT_EQ(watcher.wakes, 1);
}

}  // namespace
}  // namespace zvn
