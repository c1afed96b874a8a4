// Whole sync cycles with the file-watcher thread running as in the program: an automatic run
// reuses the last scan of the graphics folder while the watcher proves it unchanged, and sees
// every change a walk would.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "graphics/graphics_scan.h"
#include "support/font_service.h"
#include "support/graphics_service.h"
#include "support/scratch_mount.h"
#include "support/sync_fixture.h"
#include "support/watcher_thread.h"
#include "sync/sync_cycle.h"
#include "sync/sync_worker.h"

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

    // Writes into the file itself (its inode stays), as a program that holds another name of it.
    static void write_in_place(fs::path const& path, std::string const& bytes) {
        int const fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    // Runs until an automatic run reuses the scan, so that the next change is the only one.
    void settle() {
        for (int i = 0; i < 3 && walks() > 0; ++i) {
        }
        ASSERT_EQ(walks(), 0u);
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

TEST_F(GraphicsWalkReuse, AFileWrittenThroughANameMadeAfterTheWalkOutsideTheFolderIsSeen) {
    start_watcher();
    settle();
    auto const star = folder("Zelvane") / "Shapes/Star.svg";
    auto const other = folder("elsewhere") / "Star.svg";
    fs::create_directories(other.parent_path());
    // link() raises no event on the graphics folder's watch, and the write reports to the other
    // folder only.
    fs::create_hard_link(star, other);
    auto const uploaded = uploads();
    write_in_place(other, "<svg>star, edited elsewhere</svg>");
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(uploads(), uploaded + 1);
}

TEST_F(GraphicsWalkReuse, AWriteThroughASharedMappingHeldSinceBeforeTheWalkIsSeen) {
    start_watcher();
    auto const star = folder("Zelvane") / "Shapes/Star.svg";
    (void)walks();  // downloads Star
    // Its times well before the write to come, so that the write's time differs from them.
    timespec const past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, star.c_str(), past, 0), 0);
    int const fd = ::open(star.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto const size = static_cast<std::size_t>(fs::file_size(star));
    auto* const mapped = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    settle();

    auto const uploaded = uploads();
    std::memcpy(mapped, "<svg>STAR</svg>", std::min<std::size_t>(size, 15));  // no event: only its times move
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(uploads(), uploaded + 1);
    ::munmap(mapped, size);
}

// The graphics folder as the user chose it, and reached through a link (a linked Documents
// folder): the mount table names the mount by the real path only.
struct MountRoot {
    std::string_view name;
    bool linked;
};

void PrintTo(MountRoot const& root, std::ostream* out) { *out << root.name; }

struct GraphicsWalkReuseMount : GraphicsWalkReuse, ::testing::WithParamInterface<MountRoot> {};

INSTANTIATE_TEST_SUITE_P(Roots, GraphicsWalkReuseMount,
                         ::testing::Values(MountRoot{"Plain", false}, MountRoot{"ThroughALink", true}),
                         [](auto const& info) { return std::string{info.param.name}; });

TEST_P(GraphicsWalkReuseMount, AMountPlacedOverASubfolderAfterTheWalkIsSeenAndWatched) {
    if (auto const reason = test::ScratchMount::cannot_mount()) GTEST_SKIP() << *reason;
    if (GetParam().linked) {
        fs::remove(folder("Zelvane"));
        fs::create_directories(folder("data") / "Zelvane");
        fs::create_directory_symlink(folder("data") / "Zelvane", folder("Zelvane"));
    }
    auto const drive = folder("Zelvane") / "Drive";
    fs::create_directories(drive);
    start_watcher();
    settle();

    // A mount raises no event in the folder it covers, nor do writes on it reach that folder's watch.
    test::ScratchMount mount(drive);
    ASSERT_TRUE(mount.mounted());
    auto const uploaded = uploads();
    write(drive / "Moon.svg", "<svg>moon</svg>");
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(uploads(), uploaded + 1);
    EXPECT_EQ(walks(), 0u);

    write(drive / "Sun.svg", "<svg>sun</svg>");  // on the mount, watched since it was seen
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(uploads(), uploaded + 2);
}

TEST_F(GraphicsWalkReuse, ASubfolderUnmountedAfterTheWalkIsSeenAndWatchedAgain) {
    if (auto const reason = test::ScratchMount::cannot_mount()) GTEST_SKIP() << *reason;
    auto const drive = folder("Zelvane") / "Drive";
    fs::create_directories(drive);
    test::ScratchMount mount(drive);
    ASSERT_TRUE(mount.mounted());
    write(drive / "Moon.svg", "<svg>moon</svg>");
    start_watcher();
    settle();
    ASSERT_EQ(graphics.library().size(), 2u);

    // A pulled drive: its files are gone from the folder, and the folder it covered shows again.
    ASSERT_TRUE(mount.unmount());
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(walks(), 0u);

    auto const uploaded = uploads();
    write(drive / "Sun.svg", "<svg>sun</svg>");
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(uploads(), uploaded + 1);
}

TEST_F(GraphicsWalkReuse, AFolderOnAFileSystemOutsideTheAllowListIsWalkedEveryTime) {
    if (auto const reason = test::ScratchMount::cannot_mount()) GTEST_SKIP() << *reason;
    // overlayfs: a change to a lower layer raises no event on the merged folder.
    auto const layers = folder("layers");
    for (auto const* name : {"lower", "upper", "work"}) fs::create_directories(layers / name);
    auto const merged = folder("Zelvane") / "Merged";
    fs::create_directories(merged);
    test::ScratchMount overlay(merged, "overlay",
                               "lowerdir=" + (layers / "lower").string() + ",upperdir=" + (layers / "upper").string() +
                                   ",workdir=" + (layers / "work").string());
    ASSERT_TRUE(overlay.mounted());
    start_watcher();
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(walks(), 1u);
}

TEST_F(GraphicsWalkReuse, TheTimersSyncAlwaysWalks) {
    start_watcher();
    settle();
    clock.advance(std::chrono::hours(2));
    periodic_sync_check(services());
    EXPECT_EQ(walks(), 1u);
    EXPECT_EQ(walks(), 0u);  // only the timer's own run
}

}  // namespace
}  // namespace zvn
