#include "platform/file_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/walked_files.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(fs::path const& path) { std::ofstream(path) << "<svg/>"; }

// Reads messages until one satisfies `wanted`, for at most 20 s of real time (a loaded CI
// machine can be slow to deliver thousands of events).
bool wait_for(FileWatcher& watcher, std::function<bool(WatchNotification const&)> const& wanted) {
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = watcher.next(100ms);
        if (auto const* note = std::get_if<WatchNotification>(&message); note && wanted(*note)) return true;
    }
    return false;
}

bool names(WatchNotification const& note, fs::path const& path) {
    for (auto const& p : note.paths)
        if (p == path) return true;
    return false;
}

struct InotifyTest : ::testing::Test {
    void SetUp() override {
        auto made = make_inotify_file_watcher();
        ASSERT_TRUE(made.has_value()) << made.error();
        watcher = std::move(*made);
        root = dir.path() / "Zelvane";
        fs::create_directory(root);
        ASSERT_TRUE(watcher->watch_recursive(root).has_value());
    }

    test::TempDir dir;
    fs::path root;
    std::unique_ptr<FileWatcher> watcher;
};

TEST_F(InotifyTest, ReportsFilesWrittenInExistingSubfolders) {
    fs::create_directories(dir.path() / "before");
    fs::create_directories(root / "Art" / "Old");
    // A second watcher, so that the subfolders exist before the watch starts.
    auto second = make_inotify_file_watcher();
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE((*second)->watch_recursive(root).has_value());

    write_file(root / "Art" / "Old" / "logo.svg");
    EXPECT_TRUE(wait_for(**second, [&](auto const& n) {
        return n.kind != WatchEventKind::Access && names(n, root / "Art" / "Old" / "logo.svg");
    }));
}

// Another thread wakes the watcher's wait (the sync worker's tick, for a root the settings
// added); the change made next is still reported.
TEST_F(InotifyTest, AWakeEndsAWaitAndLosesNoChange) {
    std::thread waker([&] { watcher->wake(); });
    EXPECT_TRUE(std::holds_alternative<WatchTimeout>(watcher->next(std::chrono::hours(1))));
    waker.join();
    write_file(root / "a.svg");
    EXPECT_TRUE(wait_for(*watcher, [&](auto const& n) { return names(n, root / "a.svg"); }));
}

TEST_F(InotifyTest, WatchesFoldersCreatedLater) {
    fs::create_directory(root / "New");
    ASSERT_TRUE(wait_for(*watcher, [&](auto const& n) { return n.kind == WatchEventKind::Create && names(n, root / "New"); }));
    write_file(root / "New" / "a.svg");
    EXPECT_TRUE(wait_for(*watcher, [&](auto const& n) { return names(n, root / "New" / "a.svg"); }));
}

TEST_F(InotifyTest, ReportsFilesOfAFolderMovedIn) {
    fs::create_directories(dir.path() / "outside" / "deep");
    write_file(dir.path() / "outside" / "deep" / "b.svg");
    fs::rename(dir.path() / "outside", root / "inside");
    EXPECT_TRUE(wait_for(*watcher, [&](auto const& n) { return names(n, root / "inside" / "deep" / "b.svg"); }));
    // And the moved-in tree is watched from now on.
    write_file(root / "inside" / "deep" / "c.svg");
    EXPECT_TRUE(wait_for(*watcher, [&](auto const& n) { return names(n, root / "inside" / "deep" / "c.svg"); }));
}

TEST_F(InotifyTest, ARootDeletedAndCreatedAgainCanBeWatchedAgain) {
    fs::remove_all(root);
    ASSERT_TRUE(wait_for(*watcher, [&](auto const& n) { return n.kind == WatchEventKind::Remove && names(n, root); }));
    EXPECT_FALSE(watcher->is_watching(root));

    fs::create_directory(root);
    ASSERT_TRUE(watcher->watch_recursive(root).has_value());
    EXPECT_TRUE(watcher->is_watching(root));
    write_file(root / "back.svg");
    EXPECT_TRUE(wait_for(*watcher, [&](auto const& n) { return names(n, root / "back.svg"); }));
}

TEST_F(InotifyTest, ATreeDeeperThanTheWalksGoIsNotFullyWatchedAndSaysWhere) {
    fs::path deep = root;
    for (std::size_t level = 1; level <= MostFolderDepth + 20; ++level) deep /= "d";
    fs::create_directories(deep);
    auto second = make_inotify_file_watcher();
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE((*second)->watch_recursive(root).has_value());
    EXPECT_FALSE((*second)->fully_watched(root));
    auto const message = (*second)->next(std::chrono::milliseconds(100));
    auto const* error = std::get_if<WatchError>(&message);
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->message.find("more than 100 folders deep"), std::string::npos) << error->message;

    // A tree within the limit is fully watched.
    fs::remove_all(root / "d");
    fs::create_directories(root / "shallow" / "d");
    auto third = make_inotify_file_watcher();
    ASSERT_TRUE(third.has_value());
    ASSERT_TRUE((*third)->watch_recursive(root).has_value());
    EXPECT_TRUE((*third)->fully_watched(root));
}

TEST_F(InotifyTest, AMissingRootCannotBeWatched) {
    auto const missing = dir.path() / "missing";
    auto const result = watcher->watch_recursive(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("(os error 2)"), std::string::npos) << result.error();
    EXPECT_FALSE(watcher->is_watching(missing));
}

TEST_F(InotifyTest, AQueueOverflowAsksForARescanOfEveryRootAndWatchesFoldersItMissed) {
    auto const second_root = dir.path() / "Fonts";
    fs::create_directory(second_root);
    ASSERT_TRUE(watcher->watch_recursive(second_root).has_value());

    // Queue more events than the kernel keeps, without reading any. Touching two files in turn
    // is cheap and defeats the kernel's merging of identical consecutive events.
    long limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    write_file(root / "a");
    write_file(root / "b");
    for (long i = 0; i < limit + 16; ++i) ::utimensat(AT_FDCWD, (root / (i % 2 ? "a" : "b")).c_str(), nullptr, 0);

    // Created while the queue is full: its creation is lost with the rest.
    fs::create_directories(second_root / "Lost" / "Deeper");

    EXPECT_TRUE(wait_for(*watcher, [&](auto const& n) {
        return n.rescan && names(n, root) && names(n, second_root);
    }));
    // The folders created while events were lost are watched from the rescan on.
    write_file(second_root / "Lost" / "Deeper" / "late.svg");
    EXPECT_TRUE(wait_for(*watcher, [&](auto const& n) { return names(n, second_root / "Lost" / "Deeper" / "late.svg"); }));
}

}  // namespace
}  // namespace zvn
