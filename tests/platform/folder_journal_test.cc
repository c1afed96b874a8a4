// The folder journal on the real inotify watcher and real folders. The test's thread plays the
// file-watcher thread (reads, records, updates the roots) while a barrier waits on another one.

#include "platform/folder_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>

#include "support/folder_chain.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_font_file(fs::path const& path) { std::ofstream(path) << "font"; }

// A chain of folders below `base` whose full path is longer than the system takes (PATH_MAX), so
// that its deepest folders can be neither watched nor listed by path. Made and removed through
// descriptors.
constexpr int DeepLevels = 20;
std::string const DeepName(240, 'd');

void make_deep(fs::path const& base) { ASSERT_TRUE(test::make_folder_chain(base, DeepLevels, DeepName)); }

void remove_deep(int parent, int level) {
    if (level == DeepLevels) return;
    int const fd = ::openat(parent, DeepName.c_str(), O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    remove_deep(fd, level + 1);
    ::close(fd);
    ::unlinkat(parent, DeepName.c_str(), AT_REMOVEDIR);
}

struct FolderJournal : ::testing::Test {
    void SetUp() override {
        fs::create_directories(root);
        auto made = make_inotify_file_watcher();
        ASSERT_TRUE(made.has_value()) << made.error();
        watcher = std::move(*made);
        auto attached = JournalFeed::attach(*watcher, dir.path() / "barrier");
        ASSERT_TRUE(attached.has_value()) << attached.error();
        feed = std::move(*attached);
        ASSERT_TRUE(watcher->watch_recursive(root).has_value());
        feed->update_roots(roots);
    }

    // One round of the file-watcher thread.
    void read_one(std::chrono::milliseconds wait = 10ms) {
        auto const message = watcher->next(wait);
        feed->record(message);
        feed->update_roots(roots);
    }
    // Everything queued so far, read.
    void read_all() {
        for (int i = 0; i < 100; ++i) read_one(1ms);
    }
    // The root's settled generation, asked for on another thread while this one reads.
    std::optional<std::uint64_t> mark(std::chrono::milliseconds wait = 20s) {
        auto asked = std::async(std::launch::async, [&] { return settled_generation(root, wait); });
        while (asked.wait_for(0ms) != std::future_status::ready) read_one();
        return asked.get();
    }

    test::TempDir dir;
    fs::path const root = dir.path() / "fonts";
    std::vector<fs::path> roots{root};
    std::unique_ptr<FileWatcher> watcher;
    std::unique_ptr<JournalFeed> feed;
};

TEST_F(FolderJournal, AnyChangeMadeBeforeTheBarrierGivesANewGeneration) {
    fs::create_directories(root / "Sub");
    write_font_file(root / "Old.ttf");
    std::ofstream held;  // closed at the end of the test
    struct Case {
        std::string_view name;
        std::function<void()> change;
    };
    std::vector<Case> const cases = {
        {"new file", [&] { write_font_file(root / "New.ttf"); }},
        {"file written and still held open",
         [&] {
             held.open(root / "Held.ttf");
             held << "partial" << std::flush;
         }},
        {"more written to the held file", [&] { held << "more" << std::flush; }},
        {"new subfolder", [&] { fs::create_directory(root / "Fresh"); }},
        {"file in the new subfolder", [&] { write_font_file(root / "Fresh" / "In.ttf"); }},
        {"file in an old subfolder", [&] { write_font_file(root / "Sub" / "Deep.otf"); }},
        {"hidden temporary name", [&] { write_font_file(root / ".Old.ttf.zvn-1a2b3c4d.tmp"); }},
        {"permissions", [&] { fs::permissions(root / "Old.ttf", fs::perms::owner_read); }},
        {"renamed", [&] { fs::rename(root / "Old.ttf", root / "Renamed.ttf"); }},
        {"removed", [&] { fs::remove(root / "Renamed.ttf"); }},
    };
    auto previous = mark();
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(mark(), previous);  // nothing changed
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        auto const now = mark();  // at once: the barrier orders the change before it
        ASSERT_TRUE(now.has_value());
        EXPECT_NE(now, previous);
        EXPECT_EQ(mark(), now);
        previous = now;
    }
}

TEST_F(FolderJournal, LostEventsAndARemovedRootAreNeverReused) {
    auto const before = mark();
    ASSERT_TRUE(before.has_value());
    // What the watcher reports after its queue overflowed.
    feed->record(WatchNotification{WatchEventKind::Rescan, {root}, true});
    auto const after_overflow = mark();
    ASSERT_TRUE(after_overflow.has_value());
    EXPECT_NE(after_overflow, before);

    fs::remove_all(root);
    EXPECT_EQ(mark(), std::nullopt);
    fs::create_directories(root);
    EXPECT_EQ(mark(), std::nullopt);  // not watched until the watcher takes it up again
    ASSERT_TRUE(watcher->watch_recursive(root).has_value());  // the roots check does this
    read_all();
    auto const again = mark();
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again, after_overflow);
}

TEST_F(FolderJournal, ARootReplacedWithoutAnEventUnderItIsNotReused) {
    // The root's parent moved away and a new root made at the old place: the watch follows the
    // old folder and reports nothing.
    auto const parent = dir.path() / "share";
    auto const nested = parent / "fonts";
    fs::create_directories(nested);
    ASSERT_TRUE(watcher->watch_recursive(nested).has_value());
    roots.push_back(nested);
    read_all();
    auto asked = std::async(std::launch::async, [&] { return settled_generation(nested); });
    while (asked.wait_for(0ms) != std::future_status::ready) read_one();
    ASSERT_TRUE(asked.get().has_value());

    fs::rename(parent, dir.path() / "moved");
    fs::create_directories(nested);
    auto again = std::async(std::launch::async, [&] { return settled_generation(nested); });
    while (again.wait_for(0ms) != std::future_status::ready) read_one();
    EXPECT_EQ(again.get(), std::nullopt);
}

TEST_F(FolderJournal, ARootWithAFolderThatCannotBeWatchedIsNotReusedUntilWatchedAgain) {
    fs::create_directories(root / "deep");
    make_deep(root / "deep");
    ASSERT_TRUE(watcher->watch_recursive(root).has_value());  // its deepest folders fail
    read_all();
    EXPECT_FALSE(watcher->fully_watched(root));
    EXPECT_EQ(mark(), std::nullopt);

    fs::rename(root / "deep", dir.path() / "deep");
    read_all();
    ASSERT_TRUE(watcher->watch_recursive(root).has_value());  // the roots check does this
    read_all();
    EXPECT_TRUE(watcher->fully_watched(root));
    EXPECT_TRUE(mark().has_value());

    int const fd = ::open(dir.path().c_str(), O_DIRECTORY | O_CLOEXEC);
    {
        int const deep = ::openat(fd, "deep", O_DIRECTORY | O_CLOEXEC);
        remove_deep(deep, 0);
        ::close(deep);
    }
    ::close(fd);
}

TEST_F(FolderJournal, AFolderWatchedUnderTwoNamesIsNotReused) {
    auto const link = dir.path() / "link";
    fs::create_directory_symlink(root, link);
    ASSERT_TRUE(watcher->watch_recursive(link).has_value());
    roots.push_back(link);
    read_all();
    EXPECT_FALSE(watcher->fully_watched(root));
    EXPECT_FALSE(watcher->fully_watched(link));
    EXPECT_EQ(mark(), std::nullopt);
}

TEST_F(FolderJournal, WithoutAReadingWatcherTheBarrierGivesUp) {
    // Nobody reads: the barrier times out.
    EXPECT_EQ(std::async(std::launch::async, [&] { return settled_generation(root, 50ms); }).get(), std::nullopt);
    // The watcher thread cannot wait for itself.
    EXPECT_EQ(settled_generation(root, 20s), std::nullopt);
    // No watcher at all.
    feed.reset();
    EXPECT_EQ(settled_generation(root, 20s), std::nullopt);
}

}  // namespace
}  // namespace zvn
