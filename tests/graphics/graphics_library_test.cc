#include "graphics/graphics_library.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include "base/relative_path.h"
#include "base/sha256.h"
#include "config/config_store.h"
#include "deferred/replace.h"
#include "graphics/graphic_status_list.h"
#include "graphics/graphics_archive.h"
#include "graphics/graphics_scan.h"
#include "support/bind_mount.h"
#include "support/graphics_fixture.h"
#include "support/killed_child.h"
#include "support/log_capture.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;
using test::GraphicsWorld;
using test::Reply;

namespace fs = std::filesystem;

constexpr char const* Cursor = "e0000000-0000-4000-8000-000000000001";

std::string page(std::string const& snapshot, bool complete, char const* cursor) {
    return R"({"graphics":[],"snapshot":")" + snapshot + R"(","complete":)" + (complete ? "true" : "false") +
           R"(,"nextCursor":)" + (cursor ? "\"" + std::string(cursor) + "\"" : "null") + "}";
}

TEST(GraphicsLibrary, ReadsTheListingPageByPageFromOneSnapshot) {
    GraphicsWorld world;
    world.library.set_page_size(2);
    for (int i = 0; i < 5; ++i) world.library.add("g" + std::to_string(i), "Set", "<svg>" + std::to_string(i) + "</svg>");
    auto const outcome = world.synced();
    EXPECT_EQ(outcome.remoteGraphicCount, 5u);
    EXPECT_EQ(outcome.libraryIds->size(), 5u);
    auto const pages = world.graphics_requests("GET");
    ASSERT_GE(pages.size(), 3u);
    EXPECT_EQ(pages[0].query, "pageSize=500");
    EXPECT_EQ(pages[1].query, "pageSize=500&after=e0000000-0000-4000-8000-000000000001&snapshot=g6+%26%3d");
    EXPECT_EQ(pages[2].query, "pageSize=500&after=e0000000-0000-4000-8000-000000000002&snapshot=g6+%26%3d");
}

TEST(GraphicsLibrary, BadListingsEndTheRunBeforeAnythingIsTouched) {
    struct Case {
        char const* name;
        std::vector<Reply> pages;
        std::string message;
    };
    Case const cases[] = {
        {"a cursor followed twice",
         {Reply::json(200, page("s", false, Cursor)), Reply::json(200, page("s", false, Cursor))},
         "Graphics library pagination is inconsistent. Retry synchronization."},
        {"last page incomplete", {Reply::json(200, page("s", false, nullptr))},
         "The server returned an incomplete graphics library. Nothing was removed."},
        {"unreadable page", {Reply::json(200, R"({"graphics":[],"complete":true})")},
         "Zelvane sent an unreadable response. Try again shortly."},
        {"service error", {Reply::json(500, R"({"error":"Something broke."})")}, "Something broke."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsWorld world;
        world.write("Old.svg", "<svg/>");
        world.service.on("GET", "/api/sync/v1/graphics", c.pages);
        auto const outcome = world.sync();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().message, c.message);
        EXPECT_FALSE(fs::exists(world.data() / "graphics-state.json"));
        EXPECT_TRUE(world.graphics_requests("POST").empty());
    }
}

TEST(GraphicsLibrary, ChangingListingIsTriedFourTimesThenLeftForLater) {
    GraphicsWorld world;
    world.service.on("GET", "/api/sync/v1/graphics", [](test::RecordedRequest const& request) {
        // Every second page belongs to another snapshot.
        return Reply::json(200, request.query.find("after=") == std::string::npos ? page("s1", false, Cursor)
                                                                                    : page("s2", true, nullptr));
    });
    test::LogCapture log;
    auto const outcome = world.synced();
    EXPECT_EQ(world.sleeps, (std::vector<std::chrono::nanoseconds>{500ms, 1s, 2s}));
    EXPECT_FALSE(outcome.complete);
    EXPECT_FALSE(outcome.remoteGraphicCount.has_value());
    EXPECT_FALSE(outcome.libraryIds.has_value()) << "an unknown library must not prune the skipped ids";
    EXPECT_FALSE(fs::exists(world.data() / "graphics-state.json"));
    EXPECT_TRUE(log.contains("Graphics library is still changing; catching up shortly."));
}

TEST(GraphicsLibrary, GraphicsDeletedHereStayListedWhileSkipped) {
    GraphicsWorld world;
    auto const star = world.library.add("Star", "Shapes", "<svg>star</svg>");
    world.library.add("Moon", "My Uploads", "<svg>moon</svg>");
    (void)world.synced();
    fs::remove(world.folder() / "Shapes/Star.svg");
    auto const outcome = world.synced();
    Uuid const star_id = parse_uuid(star.id).value();
    ASSERT_EQ(outcome.deletedHere, std::vector<Uuid>{star_id});
    std::set<Uuid> const skipped{star_id};

    // Skipped from now on: the runs that follow no longer track it, and the list still names it.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        (void)world.synced(skipped);
        auto const list = graphic_status_list(world.folder(), [&] { return skipped; });
        ASSERT_TRUE(list) << list.error();
        ASSERT_EQ(list->size(), 2u);
        auto const& gone = (*list)[1];
        EXPECT_EQ(gone.status, GraphicStatus::NotHere);
        EXPECT_EQ(gone.path, "Shapes/Star.svg");
        EXPECT_EQ(gone.name, "Star");
        EXPECT_EQ(gone.folder, "Shapes");
        EXPECT_EQ(gone.id, star_id);
        EXPECT_EQ((*list)[0].id, std::nullopt) << "only a skipped graphic carries the id that restores it";
    }
    // Restored (no longer skipped): not offered again, and the next run brings it back.
    EXPECT_EQ(graphic_status_list(world.folder(), [] { return std::set<Uuid>{}; }).value().size(), 1u);
    (void)world.synced();
    EXPECT_EQ(world.read("Shapes/Star.svg"), "<svg>star</svg>");
    EXPECT_TRUE(world.state().skipped.empty());
}

constexpr std::string_view HoldsNone = "This folder holds none of the graphics synced before";
constexpr std::string_view NotTheFolderSyncedBefore = "This folder is not the one synced before";

std::size_t notices(GraphicsOutcome const& outcome, std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(
        outcome.errors, [&](auto const& error) { return error.message.starts_with(text); }));
}

// config.json names the world's computer, so that notices are recorded for it.
void pair_config(GraphicsWorld const& world) {
    ASSERT_TRUE(update_config([&](AppConfig& config) { config.deviceId = world.device_id; }));
}

std::size_t recorded_notices(std::string_view text) {
    auto const config = read_config();
    if (!config) return 0;
    return static_cast<std::size_t>(std::ranges::count_if(
        config->recentGraphicErrors, [&](auto const& error) { return error.message.starts_with(text); }));
}

// A folder gone, or another in its place, holding none of the graphics synced before: a pulled
// drive's mount point as udisks leaves or removes it. Automatic runs do nothing there and say so
// once; the user's Sync now takes it as the synced folder.
TEST(GraphicsLibrary, AFolderHoldingNoneOfTheTrackedGraphicsWaitsForTheUsersSyncNow) {
    struct Case {
        char const* name;
        std::function<void(GraphicsWorld&)> change;
    };
    Case const cases[] = {
        {"folder gone", [](GraphicsWorld& w) { fs::remove_all(w.folder()); }},
        {"an empty folder in its place",
         [](GraphicsWorld& w) {
             fs::rename(w.folder(), w.root() / "away");
             fs::create_directories(w.folder());
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsWorld world;
        pair_config(world);
        auto const star = world.library.add("Star", "Shapes", "<svg>star</svg>");
        world.library.add("Moon", "My Uploads", "<svg>moon</svg>");
        ASSERT_EQ(world.synced().report.downloaded, 2u);
        auto const before = world.state();
        c.change(world);

        for (int run = 0; run < 2; ++run) {  // each automatic run looks again
            auto const outcome = world.synced();
            EXPECT_TRUE(outcome.deletedHere.empty());
            EXPECT_EQ(outcome.report, GraphicsReport{});
            EXPECT_FALSE(outcome.complete);
            EXPECT_EQ(notices(outcome, HoldsNone), 1u);
            EXPECT_TRUE(GraphicsWorld::files_in(world.folder()).empty()) << "nothing comes down into it";
            EXPECT_EQ(world.state(), before);
            EXPECT_EQ(recorded_notices(HoldsNone), 1u) << "told once, and at once";
        }
        EXPECT_TRUE(world.library.find(star.id).has_value());

        auto const taken = world.synced({}, RunOrigin::UserAsked);
        EXPECT_EQ(taken.report.downloaded, 2u);
        EXPECT_TRUE(taken.deletedHere.empty());
        EXPECT_EQ(GraphicsWorld::files_in(world.folder()), (std::vector<std::string>{"Moon.svg", "Shapes/Star.svg"}));
        EXPECT_EQ(world.state().folderIdentity, folder_identity_of(world.folder()));
        EXPECT_EQ(recorded_notices(HoldsNone), 0u) << "the later notice of the folder replaces it";
        EXPECT_EQ(recorded_notices(NotTheFolderSyncedBefore), 1u);
        EXPECT_EQ(notices(world.synced(), NotTheFolderSyncedBefore), 0u) << "told once";
    }
}

// The graphics folder on a drive: the folder "drive" mounted over it, to be pulled and plugged in.
class GraphicsOnADrive : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(drive);
        fs::create_directories(world.folder());
        mount = std::make_unique<test::BindMount>(drive, world.folder());
        if (!mount->error.empty()) GTEST_SKIP() << mount->error;
    }

    GraphicsWorld world;
    fs::path const drive = world.root() / "drive";
    std::unique_ptr<test::BindMount> mount;
};

// The drive is pulled while idle, the library changes meanwhile (a deletion, an edit, a move),
// and the user edits a graphic on the drive elsewhere; then it comes back.
TEST_F(GraphicsOnADrive, APulledDriveComesBackToWhatTheStateKnew) {
    auto const star = world.library.add("Star", "Shapes", "<svg>star</svg>");
    auto const moon = world.library.add("Moon", "My Uploads", "<svg>moon</svg>");
    auto const sun = world.library.add("Sun", "My Uploads", "<svg>sun</svg>");
    auto const cat = world.library.add("Cat", "My Uploads", "<svg>cat</svg>");
    ASSERT_EQ(world.synced().report.downloaded, 4u);

    mount->pull();
    auto const pulled = world.synced();
    EXPECT_TRUE(pulled.deletedHere.empty());
    EXPECT_EQ(notices(pulled, HoldsNone), 1u);
    EXPECT_TRUE(GraphicsWorld::files_in(world.folder()).empty()) << "nothing on the bare mount point";

    world.library.remove(star.id);
    world.library.change(moon.id, "<svg>moon, theirs</svg>");
    world.library.rename(sun.id, "Sun", "Sky");
    std::ofstream(drive / "Cat.svg", std::ios::trunc) << "<svg>cat, mine</svg>";
    mount->plug();
    ASSERT_TRUE(mount->error.empty()) << mount->error;
    auto const back = world.synced();
    EXPECT_TRUE(back.deletedHere.empty());
    EXPECT_EQ(back.report.removed, 1u);
    EXPECT_EQ(back.report.updated, 1u);
    EXPECT_EQ(back.report.moved, 1u);
    EXPECT_EQ(back.report.uploaded, 1u);
    EXPECT_TRUE(world.graphics_requests("POST").empty()) << "nothing the library deleted comes back, no edit is new";
    EXPECT_EQ(GraphicsWorld::files_in(drive), (std::vector<std::string>{"Cat.svg", "Moon.svg", "Sky/Sun.svg"}));
    EXPECT_EQ(GraphicsWorld::read_path(drive / "Moon.svg"), "<svg>moon, theirs</svg>");
    EXPECT_EQ(world.library.find(cat.id)->bytes, "<svg>cat, mine</svg>");
    EXPECT_EQ(world.library.library().size(), 3u);
}

// A folder put back from a copy of itself (new inodes, as `cp -a`, a restored backup or a move to
// another disk and back give) while the library changed, one file not copied.
TEST(GraphicsLibrary, AFolderPutBackFromACopyKeepsWhatTheStateKnew) {
    GraphicsWorld world;
    auto const star = world.library.add("Star", "Shapes", "<svg>star</svg>");
    auto const moon = world.library.add("Moon", "My Uploads", "<svg>moon</svg>");
    world.library.add("Sun", "My Uploads", "<svg>sun</svg>");
    (void)world.synced();
    auto const copy = world.root() / "copy";
    fs::copy(world.folder(), copy, fs::copy_options::recursive);
    fs::remove(copy / "Sun.svg");
    fs::remove_all(world.folder());
    fs::rename(copy, world.folder());
    world.library.remove(star.id);
    world.library.change(moon.id, "<svg>moon, theirs</svg>");

    auto const outcome = world.synced();
    EXPECT_TRUE(outcome.deletedHere.empty()) << "the file the copy lacks is not deleted here";
    EXPECT_EQ(outcome.report.removed, 1u);
    EXPECT_EQ(outcome.report.updated, 1u);
    EXPECT_EQ(outcome.report.downloaded, 1u);
    EXPECT_TRUE(world.graphics_requests("POST").empty());
    EXPECT_EQ(notices(outcome, NotTheFolderSyncedBefore), 1u);
    EXPECT_EQ(GraphicsWorld::files_in(world.folder()), (std::vector<std::string>{"Moon.svg", "Sun.svg"}));
    EXPECT_EQ(world.read("Moon.svg"), "<svg>moon, theirs</svg>");
    EXPECT_EQ(world.state().folderIdentity, folder_identity_of(world.folder()));

    fs::remove(world.folder() / "Sun.svg");  // now the folder synced before: a deletion here
    auto const next = world.synced();
    EXPECT_EQ(notices(next, NotTheFolderSyncedBefore), 0u);
    EXPECT_EQ(next.deletedHere.size(), 1u);
}

// Another drive mounted where the first was, on the same device number with the same root inode:
// only the file system's id tells them apart.
TEST(GraphicsLibrary, AnotherFileSystemOnTheSameDeviceNumberIsAnotherFolder) {
    GraphicsWorld world;
    world.library.add("Star", "Shapes", "<svg>star</svg>");
    (void)world.synced();
    auto state = world.state();
    ASSERT_TRUE(state.folderIdentity.has_value());
    if (state.folderIdentity->fileSystem == 0) GTEST_SKIP() << "this file system gives no id of its own";
    ++state.folderIdentity->fileSystem;
    ASSERT_TRUE(save_graphics_state(state));
    fs::remove(world.folder() / "Shapes/Star.svg");

    auto const outcome = world.synced();
    EXPECT_TRUE(outcome.deletedHere.empty());
    EXPECT_EQ(notices(outcome, HoldsNone), 1u);
    EXPECT_EQ(world.state().items.size(), 1u);
}

// The run works on the folder it opened: a drive pulled after the open is walked as it was, and a
// run that finds files missing no longer reads them as deleted once the path leads elsewhere.
TEST_F(GraphicsOnADrive, ADrivePulledDuringTheRunIsNeverReadAsDeletions) {
    auto const star = world.library.add("Star", "Shapes", "<svg>star</svg>");
    auto const moon = world.library.add("Moon", "My Uploads", "<svg>moon</svg>");
    ASSERT_EQ(world.synced().report.downloaded, 2u);

    // Pulled while the run waits for the library, after it opened the folder.
    world.library.on_page([&](std::size_t) { mount->pull(); });
    auto const pulled = world.synced();
    EXPECT_TRUE(pulled.deletedHere.empty());
    EXPECT_EQ(pulled.report, GraphicsReport{});
    EXPECT_EQ(world.state().items.size(), 2u);
    EXPECT_TRUE(GraphicsWorld::files_in(world.folder()).empty()) << "nothing on the bare mount point";

    // Star deleted here for real, the drive pulled while the library's new Moon comes down.
    world.library.on_page([](std::size_t) {});
    mount->plug();
    ASSERT_TRUE(mount->error.empty()) << mount->error;
    fs::remove(drive / "Shapes/Star.svg");
    world.library.change(moon.id, "<svg>moon, theirs</svg>");
    world.service.on("GET", "/api/sync/v1/graphics/" + moon.id, [&](test::RecordedRequest const&) {
        mount->pull();
        return Reply::bytes(200, "<svg>moon, theirs</svg>", "image/svg+xml");
    });
    auto const during = world.sync();
    ASSERT_FALSE(during.has_value());
    EXPECT_NE(during.error().message.find("changed while it was synced"), std::string::npos) << during.error().message;
    EXPECT_EQ(world.state().items.size(), 2u) << "Star is still tracked, not deleted here";
    EXPECT_TRUE(world.library.find(star.id).has_value());
}

// A graphic moved here in the run that then finds its folder changed stays tracked once, at the
// place the library took, beside the graphic that was not taken as deleted.
TEST_F(GraphicsOnADrive, AGraphicMovedHereInARunThatFindsTheDrivePulledIsTrackedOnce) {
    auto const star = world.library.add("Star", "Shapes", "<svg>star</svg>");
    auto const moon = world.library.add("Moon", "My Uploads", "<svg>moon</svg>");
    ASSERT_EQ(world.synced().report.downloaded, 2u);

    fs::rename(drive / "Moon.svg", drive / "Shapes/Moon.svg");
    fs::remove(drive / "Shapes/Star.svg");
    world.library.on_page([&](std::size_t) { mount->pull(); });
    auto const during = world.sync();
    ASSERT_FALSE(during.has_value());
    EXPECT_NE(during.error().message.find("changed while it was synced"), std::string::npos) << during.error().message;
    std::vector<std::string> ids;
    for (auto const& item : world.state().items) ids.push_back(to_string(item.id));
    std::ranges::sort(ids);
    std::vector<std::string> expected = {star.id, moon.id};
    std::ranges::sort(expected);
    EXPECT_EQ(ids, expected) << "each graphic tracked once";
    EXPECT_TRUE(world.library.find(star.id).has_value());
}

// A graphic removed in the library leaves the folder the run read it from, even when the drive
// is pulled first: the user's own file under the bare mount point, at the same name, stays.
TEST_F(GraphicsOnADrive, ARemovedGraphicIsArchivedFromTheFolderTheRunOpened) {
    auto const star = world.library.add("Star", "Shapes", "<svg>star</svg>");
    ASSERT_EQ(world.synced().report.downloaded, 1u);
    mount->pull();
    fs::create_directories(world.folder() / "Shapes");
    std::ofstream(world.folder() / "Shapes/Star.svg") << "<svg>another star, on the computer's own disk</svg>";
    mount->plug();
    ASSERT_TRUE(mount->error.empty()) << mount->error;

    world.library.remove(star.id);
    world.library.on_page([&](std::size_t) { mount->pull(); });
    auto const outcome = world.synced();
    EXPECT_EQ(outcome.report.removed, 1u);
    EXPECT_EQ(GraphicsWorld::read_path(world.folder() / "Shapes/Star.svg"),
              "<svg>another star, on the computer's own disk</svg>");
    auto const archived = GraphicsWorld::files_in(world.archive());
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(GraphicsWorld::read_path(world.archive() / archived[0]), "<svg>star</svg>");
}

// A run that the library ends while it reports a move made here (busy) records no deletion made
// before it once the path leads to another folder.
TEST_F(GraphicsOnADrive, ARunEndedWhileReportingAMoveRecordsNoDeletionAfterTheDriveWasPulled) {
    pair_config(world);
    world.library.add("A", "My Uploads", "<svg>a</svg>");
    world.library.add("B", "My Uploads", "<svg>b</svg>");
    ASSERT_EQ(world.synced().report.downloaded, 2u);
    auto const items = world.state().items;  // the order the run takes the missing ones in
    ASSERT_EQ(items.size(), 2u);
    fs::remove(drive / items[0].path);
    fs::create_directories(drive / "Pets");
    fs::rename(drive / items[1].path, drive / "Pets" / fs::path(items[1].path).filename());
    world.service.on("PATCH", "/api/sync/v1/graphics/" + to_string(items[1].id), [](test::RecordedRequest const&) {
        return Reply::json(429, R"({"error":"Slow down."})");
    });
    world.library.on_page([&](std::size_t) { mount->pull(); });
    (void)world.sync();
    auto const config = read_config();
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE(config->skippedGraphicIds.empty()) << "nothing taken as deleted here";
    std::vector<Uuid> ids;
    for (auto const& item : world.state().items) ids.push_back(item.id);
    EXPECT_NE(std::ranges::find(ids, items[0].id), ids.end()) << "the missing graphic stays tracked";
}

TEST(GraphicsLibrary, DownloadsNeverGoThroughALinkInTheFolder) {
    GraphicsWorld world;
    world.library.add("Star", "Shapes", "<svg>star</svg>");
    world.library.add("Moon", "My Uploads", "<svg>moon</svg>");
    auto const elsewhere = world.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(world.folder());
    fs::create_directory_symlink(elsewhere, world.folder() / "Shapes");

    auto const outcome = world.synced();
    EXPECT_TRUE(GraphicsWorld::files_in(elsewhere).empty());
    EXPECT_EQ(outcome.report.downloaded, 1u);  // Moon, at the root
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].message,
              (world.folder() / "Shapes").string() + " is a link: nothing is placed through a link.");
    EXPECT_TRUE(fs::is_symlink(world.folder() / "Shapes"));
}

TEST(GraphicsLibrary, StagedFilesOfAKilledRunAreRemovedByTheNextWalk) {
    GraphicsWorld world;
    world.library.add("Star", "Shapes", "<svg>star</svg>");
    std::vector<std::string> const leftovers = {".Star.svg.zvn-0123abcd.tmp", "Shapes/" + staged_file_name("Star.svg")};
    // Names of the user's that only look alike stay.
    std::vector<std::string> const kept = {"Shapes/.Star.svg.zvn-0123ABCD.tmp", ".zvn-0123abcd.tmp",
                                           "Star.svg.zvn-0123abcd.tmp", ".Star.svg.zvn-0123abc.tmp",
                                           ".Star.svg.zvn-0123abcd.tmp.bak"};
    for (auto const& name : leftovers) world.write(name, std::string(100, 'x'));
    for (auto const& name : kept) world.write(name, "mine");

    (void)world.synced();
    for (auto const& name : leftovers) EXPECT_FALSE(fs::exists(world.folder() / name)) << name;
    for (auto const& name : kept) EXPECT_EQ(world.read(name), "mine") << name;
}

TEST(GraphicsLibrary, StateOfAnotherPairingIsNotUsed) {
    GraphicsWorld world;
    world.library.add("Star", "Shapes", "<svg>star</svg>");
    world.write("Shapes/Star.svg", "<svg>star</svg>");
    GraphicsState old;
    old.deviceId = new_uuid_v4();
    old.items.push_back(TrackedGraphic{new_uuid_v4(), "Gone.svg", "00", "Gone", "My Uploads"});
    ASSERT_TRUE(save_graphics_state(old).has_value());

    auto const outcome = world.synced();
    EXPECT_TRUE(outcome.deletedHere.empty());  // the other pairing's Gone.svg is not deleted here
    auto const state = world.state();
    EXPECT_EQ(state.deviceId, world.device_id);
    ASSERT_EQ(state.items.size(), 1u);
    EXPECT_EQ(state.items[0].path, "Shapes/Star.svg");  // adopted, not uploaded
    EXPECT_TRUE(world.graphics_requests("POST").empty());
}

TEST(GraphicsLibrary, FilesOverTheLimitAreReportedNotUploaded) {
    GraphicsWorld world;
    world.write("Big/Poster.svg", "");
    fs::resize_file(world.folder() / "Big/Poster.svg", MostGraphicBytes + 1);
    auto const outcome = world.synced();
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0].fileName, "Poster.svg");
    EXPECT_EQ(outcome.errors[0].message, "is larger than the 10 MB graphic limit.");
    EXPECT_EQ(outcome.summary, "Big/Poster.svg: is larger than the 10 MB graphic limit.");
    EXPECT_EQ(outcome.report.failed, 1u);
    EXPECT_TRUE(world.graphics_requests("POST").empty());
}

TEST(GraphicsLibrary, DamagedStateFileEndsEveryRunUntouched) {
    GraphicsWorld world;
    fs::create_directories(world.data());
    std::ofstream(world.data() / "graphics-state.json") << "{not json";
    world.write("New.svg", "<svg/>");
    auto const outcome = world.sync();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().message.starts_with("Could not parse ")) << outcome.error().message;
    EXPECT_EQ(GraphicsWorld::read_path(world.data() / "graphics-state.json"), "{not json");
    EXPECT_TRUE(world.graphics_requests("POST").empty());
}

TEST(GraphicsLibrary, ArchivePrunesFilesRemovedMoreThan30DaysAgo) {
    GraphicsWorld world;
    auto const archive = world.archive();
    fs::create_directories(archive / "20260101-000000-folder.svg");
    auto const now = world.clock.now_utc();
    for (auto const& name : {archived_file_name("old.svg", now - 31 * 24h), archived_file_name("recent.svg", now - 29 * 24h)})
        std::ofstream(archive / name) << "<svg/>";
    (void)world.synced();
    EXPECT_EQ(GraphicsWorld::files_in(archive), std::vector<std::string>{archived_file_name("recent.svg", now - 29 * 24h)});
    EXPECT_TRUE(fs::is_directory(archive / "20260101-000000-folder.svg"));
}

TEST(GraphicsLibrary, ArchiveIsNotPrunedWhenTheListingFails) {
    GraphicsWorld world;
    auto const name = archived_file_name("old.svg", world.clock.now_utc() - 31 * 24h);
    fs::create_directories(world.archive());
    std::ofstream(world.archive() / name) << "<svg/>";
    world.service.on("GET", "/api/sync/v1/graphics", Reply::json(500, R"({"error":"Down."})"));
    (void)world.sync();
    EXPECT_TRUE(fs::exists(world.archive() / name));
}

// Runs a graphics run in a process of its own that kills itself with SIGKILL once it has placed
// `placed` files in the graphics folder; true when it died so.
bool run_killed_after(GraphicsWorld& world, int placed) {
    auto const url = world.service.base_url();
    auto const device = to_string(world.device_id);
    auto const count = std::to_string(placed);
    return test::ran_until_killed({ZVN_GRAPHICS_RUN_DRIVER, url.c_str(), device.c_str(), count.c_str()});
}

// A run killed at a chosen point never leaves the next run a duplicate, a false conflict or an
// upload of the library's own graphic; what it did before its last save is not done again.
TEST(GraphicsLibrary, RunKilledMidwayLeavesNoDuplicates) {
    struct Case {
        char const* name;
        std::function<void(GraphicsWorld&)> before;  // after a first, whole run
        int placed;                                   // files placed before the kill
        std::vector<std::string> files;               // the folder after the next run
        std::size_t posts;                            // uploads of the next run
        std::size_t trackedAtKill;                    // graphics the state holds right after the kill
    };
    Case const cases[] = {
        {"after writing a library update",
         [](GraphicsWorld& w) { w.library.change(w.library.library()[0].id, "<svg>star 2</svg>"); }, 1,
         {"Sky/Star.svg"}, 0, 1},
        {"after writing the library's copy of a conflict",
         [](GraphicsWorld& w) {
             w.library.change(w.library.library()[0].id, "<svg>theirs</svg>");
             w.write("Sky/Star.svg", "<svg>mine</svg>");
         },
         1, {"Sky/Star (2).svg", "Sky/Star.svg"}, 1, 1},
        // Saved after each of the first two: only the third is left for the next run to find.
        {"after the last of three downloads",
         [](GraphicsWorld& w) {
             for (std::string const name : {"Moon", "Sun", "Comet"}) w.library.add(name, "Sky", "<svg>" + name + "</svg>");
         },
         3, {"Sky/Comet.svg", "Sky/Moon.svg", "Sky/Star.svg", "Sky/Sun.svg"}, 0, 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsWorld world;
        world.library.add("Star", "Sky", "<svg>star</svg>");
        (void)world.synced();
        c.before(world);
        ASSERT_TRUE(run_killed_after(world, c.placed));
        forget_loaded_graphics_state();  // another process wrote it
        EXPECT_EQ(world.state().items.size(), c.trackedAtKill);

        world.service.clear_requests();
        auto const next = world.synced();
        EXPECT_EQ(GraphicsWorld::files_in(world.folder()), c.files);
        EXPECT_EQ(world.graphics_requests("POST").size(), c.posts);
        EXPECT_EQ(next.report.downloaded + next.report.updated, 0u) << "nothing fetched twice";
        EXPECT_EQ(world.state().items.size(), c.files.size());
        for (auto const& item : world.state().items)
            EXPECT_EQ(sha256_hex(world.read(item.path)), item.sha256) << item.path;
    }
}

// Runs a graphics run in a process of its own that saves its state only at its end, and kills it
// when its `nth` request of `method` to change the library reaches the service: the requests
// before it were answered, and the run was killed before it could save.
bool run_killed_at_change(GraphicsWorld& world, std::string const& method, int nth) {
    auto const started = std::make_shared<std::atomic<pid_t>>(0);
    auto const seen = std::make_shared<std::atomic<int>>(0);
    world.library.on_change([=](test::RecordedRequest const& request) {
        if (request.method == method && ++*seen == nth) test::kill_started(*started);
    });
    auto const url = world.service.base_url();
    auto const device = to_string(world.device_id);
    bool const killed =
        test::ran_until_killed({ZVN_GRAPHICS_RUN_DRIVER, url.c_str(), device.c_str(), "0", "between-saves"}, *started);
    world.library.on_change(nullptr);
    forget_loaded_graphics_state();  // another process wrote it
    return killed;
}

// A run killed after the service accepted a change it sent, before its next save: the user then
// edits that file. The library's version is this computer's own, so the edit is sent as a change
// of that graphic, never as a conflict that brings a second file and a second graphic.
TEST(GraphicsLibrary, ChangeSentByAKilledRunIsKnownAsItsOwn) {
    struct Case {
        char const* name;
        std::function<void(GraphicsWorld&)> before;  // on a first, whole run of the library's Sky/A and Sky/B
        std::string method;                          // of the changes sent; the run is killed at the second
        // The file the first change was sent from.
        std::function<std::string(GraphicsWorld&, test::RecordedRequest const&)> sent_from;
        std::vector<std::string> files;  // the folder after the next run
    };
    auto const named = [](GraphicsWorld& w, test::RecordedRequest const& request, std::string const& folder) {
        auto const graphic = w.library.find(request.path.substr(request.path.rfind('/') + 1));
        return folder + "/" + graphic.value().name + ".svg";
    };
    Case const cases[] = {
        {"new graphics (POST)",
         [](GraphicsWorld& w) {
             w.write("New1.svg", "<svg>new 1</svg>");
             w.write("New2.svg", "<svg>new 2</svg>");
         },
         "POST",
         [](GraphicsWorld&, test::RecordedRequest const& request) {
             auto const& query = request.query;  // "fileName=New1.svg&collection=&..."
             return query.substr(9, query.find('&') - 9);
         },
         {"New1.svg", "New2.svg", "Sky/A.svg", "Sky/B.svg"}},
        {"edits of tracked graphics (PUT)",
         [](GraphicsWorld& w) {
             w.write("Sky/A.svg", "<svg>a, edited</svg>");
             w.write("Sky/B.svg", "<svg>b, edited</svg>");
         },
         "PUT", [&](GraphicsWorld& w, test::RecordedRequest const& r) { return named(w, r, "Sky"); },
         {"Sky/A.svg", "Sky/B.svg"}},
        {"moves made here (PATCH)",
         [](GraphicsWorld& w) {
             fs::create_directories(w.folder() / "Pets");
             fs::rename(w.folder() / "Sky/A.svg", w.folder() / "Pets/A.svg");
             fs::rename(w.folder() / "Sky/B.svg", w.folder() / "Pets/B.svg");
         },
         "PATCH", [&](GraphicsWorld& w, test::RecordedRequest const& r) { return named(w, r, "Pets"); },
         {"Pets/A.svg", "Pets/B.svg"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsWorld world;
        world.library.add("A", "Sky", "<svg>a</svg>");
        world.library.add("B", "Sky", "<svg>b</svg>");
        (void)world.synced();
        c.before(world);
        world.service.clear_requests();
        ASSERT_TRUE(run_killed_at_change(world, c.method, 2));
        auto const sent = world.graphics_requests(c.method);
        ASSERT_EQ(sent.size(), 2u);
        auto const edited = c.sent_from(world, sent[0]);
        world.write(edited, "<svg>edited once more</svg>");

        world.service.clear_requests();
        (void)world.synced();
        EXPECT_EQ(GraphicsWorld::files_in(world.folder()), c.files);
        EXPECT_TRUE(world.graphics_requests("POST").empty());
        auto const library = world.library.library();
        EXPECT_EQ(library.size(), c.files.size());
        EXPECT_EQ(std::ranges::count(library, std::string("<svg>edited once more</svg>"), &test::LibraryGraphic::bytes),
                  1);
        for (auto const& item : world.state().items)
            EXPECT_EQ(sha256_hex(world.read(item.path)), item.sha256) << item.path;
    }
}

// A run killed while a batch of downloads waits for its flush has placed none of them: the folder
// holds only staged files, which the next run deletes before it brings every graphic in whole.
TEST(GraphicsLibrary, RunKilledInsideABatchBeforeItsFlushPlacesNothing) {
    GraphicsWorld world;
    for (std::string const name : {"Moon", "Sun", "Comet", "Star", "Cloud"})
        world.library.add(name, "Sky", "<svg>" + name + "</svg>");
    auto const url = world.service.base_url();
    auto const device = to_string(world.device_id);
    ASSERT_TRUE(test::ran_until_killed({ZVN_GRAPHICS_RUN_DRIVER, url.c_str(), device.c_str(), "staged:3"}));
    forget_loaded_graphics_state();  // another process may have written it

    auto const at_kill = GraphicsWorld::files_in(world.folder());
    EXPECT_EQ(at_kill.size(), 3u) << "killed as it creates the fourth";
    for (auto const& path : at_kill) EXPECT_TRUE(is_staged_file_name(relative_file_name(path))) << path;
    EXPECT_TRUE(world.state().items.empty());

    auto const next = world.synced();
    EXPECT_EQ(next.report.downloaded, 5u);
    EXPECT_EQ(GraphicsWorld::files_in(world.folder()),
              (std::vector<std::string>{"Sky/Cloud.svg", "Sky/Comet.svg", "Sky/Moon.svg", "Sky/Star.svg", "Sky/Sun.svg"}));
    for (auto const& item : world.state().items) EXPECT_EQ(sha256_hex(world.read(item.path)), item.sha256) << item.path;
}

// The state saved as the run goes already names a graphic the run found deleted here, so a kill
// before the run's end still leaves it listed, with the id that brings it back.
TEST(GraphicsLibrary, GraphicDeletedHereStaysListedWhenTheRunIsKilled) {
    GraphicsWorld world;
    auto const star = world.library.add("Star", "Shapes", "<svg>star</svg>");
    (void)world.synced();
    fs::remove(world.folder() / "Shapes/Star.svg");
    world.library.add("Moon", "Sky", "<svg>moon</svg>");
    world.library.add("Sun", "Sky", "<svg>sun</svg>");
    ASSERT_TRUE(run_killed_after(world, 2));
    forget_loaded_graphics_state();  // another process wrote it

    Uuid const star_id = parse_uuid(star.id).value();
    auto const list = graphic_status_list(world.folder(), [&] { return std::set<Uuid>{star_id}; });
    ASSERT_TRUE(list) << list.error();
    auto const gone = std::ranges::find(*list, std::optional(star_id), &GraphicListItem::id);
    ASSERT_NE(gone, list->end());
    EXPECT_EQ(gone->status, GraphicStatus::NotHere);
    EXPECT_EQ(gone->path, "Shapes/Star.svg");
}

}  // namespace
}  // namespace zvn
