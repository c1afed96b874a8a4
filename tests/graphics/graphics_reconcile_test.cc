/*
 * Runs the two-way sync between a local graphics folder and a library behind a test service, and
 * checks what a run reports, leaves on disk, sends and records. A typical test brings a graphic
 * into agreement on both sides, changes one side or makes a reply or file operation fail, runs
 * again and compares. The saved state holds what both sides last agreed on, and the next run
 * judges by it which side changed, so many tests look at it after a failure and then run once
 * more. Edits that land in the middle of a run come from hooks on file operations or from a reply
 * handler.
 */
#include "graphics/graphics_reconcile.h"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "base/sha256.h"
#include "support/font_service.h"
#include "support/graphics_fixture.h"
#include "support/permissions_bind.h"

namespace zvn {
namespace {

using test::GraphicsWorld;
using test::LibraryGraphic;
using test::Reply;

namespace fs = std::filesystem;

// 15 bytes long, a length two later tests rely on: one serves other content of the same length,
// the other replaces the declared size of 15.
constexpr char const* StarBytes = "<svg>star</svg>";

// The parse result is dereferenced unchecked, so the id has to be a well-formed UUID.
Uuid id_of(LibraryGraphic const& graphic) { return *parse_uuid(graphic.id); }

// The order is uploaded, downloaded, updated, moved, removed, failed, so counts(1, 1, 0, 0, 0, 0)
// in a table row is one upload and one download.
GraphicsReport counts(std::uint64_t uploaded, std::uint64_t downloaded, std::uint64_t updated, std::uint64_t moved,
                      std::uint64_t removed, std::uint64_t failed) {
    return GraphicsReport{uploaded, downloaded, updated, moved, removed, failed};
}

// A world in which the library's Shapes/Star has been synced here once.
struct Synced {
    // Has to stand before star, whose initializer adds to this world's library; members are built
    // in the order they are declared.
    GraphicsWorld world;
    LibraryGraphic star = world.library.add("Star", "Shapes", StarBytes);

    Synced() {
        auto const first = world.synced();
        EXPECT_EQ(first.report, counts(0, 1, 0, 0, 0, 0));
        EXPECT_EQ(world.read("Shapes/Star.svg"), StarBytes);
        // Drops the requests of the first run, so a test's request counts start with its own run.
        world.service.clear_requests();
    }
};

// Each row gets a world of its own with Star in agreement on both sides, applies its change and
// runs one sync. Report, file list and completeness are compared for each row; check looks at what
// is particular to it.
TEST(GraphicsReconcile, TwoWayCases) {
    struct Case {
        char const* name;
        std::function<void(Synced&)> change;
        GraphicsReport report;
        std::vector<std::string> files;  // the graphics folder afterwards
        std::function<void(Synced&, GraphicsOutcome const&)> check;
    };
    Case const cases[] = {
        {"nothing changed: no request but the listing", [](Synced&) {}, counts(0, 0, 0, 0, 0, 0), {"Shapes/Star.svg"},
         [](Synced& s, GraphicsOutcome const&) {
             EXPECT_EQ(s.world.service.request_count(), 1u);
         }},
        {"new here", [](Synced& s) { s.world.write("Shapes/Moon.svg", "<svg>moon</svg>"); }, counts(1, 0, 0, 0, 0, 0),
         {"Shapes/Moon.svg", "Shapes/Star.svg"},
         [](Synced& s, GraphicsOutcome const&) {
             auto const posts = s.world.graphics_requests("POST");
             ASSERT_EQ(posts.size(), 1u);
             EXPECT_EQ(test::query_value(posts[0].query, "collection"), "Shapes");
             EXPECT_EQ(test::query_value(posts[0].query, "fileName"), "Moon.svg");
             // Star plus Moon, which is tracked as soon as its upload has succeeded.
             EXPECT_EQ(s.world.state().items.size(), 2u);
         }},
        {"new here at the root", [](Synced& s) { s.world.write("Sun.svg", "<svg>sun</svg>"); }, counts(1, 0, 0, 0, 0, 0),
         {"Shapes/Star.svg", "Sun.svg"},
         [](Synced& s, GraphicsOutcome const&) {
             auto const posts = s.world.graphics_requests("POST");
             ASSERT_EQ(posts.size(), 1u);
             EXPECT_EQ(test::query_value(posts[0].query, "collection"), "");  // the root is sent empty
         }},
        {"new there", [](Synced& s) { s.world.library.add("Moon", "Sky/Night", "<svg>moon</svg>"); },
         counts(0, 1, 0, 0, 0, 0), {"Shapes/Star.svg", "Sky/Night/Moon.svg"}, nullptr},
        {"changed here", [](Synced& s) { s.world.write("Shapes/Star.svg", "<svg>star 2</svg>"); }, counts(1, 0, 0, 0, 0, 0),
         {"Shapes/Star.svg"},
         [](Synced& s, GraphicsOutcome const&) {
             auto const puts = s.world.graphics_requests("PUT");
             ASSERT_EQ(puts.size(), 1u);
             // The PUT names the content the edit was based on, which is the hash in the state and
             // not that of the new file. From it a service can tell that the library has moved on
             // and answer with a conflict.
             EXPECT_EQ(test::query_value(puts[0].query, "baseSha256"), sha256_hex(StarBytes));
             EXPECT_EQ(s.world.library.find(s.star.id)->bytes, "<svg>star 2</svg>");
             // The state takes the new hash too, so the next run finds file, library and state in
             // agreement.
             EXPECT_EQ(s.world.state().items.at(0).sha256, sha256_hex("<svg>star 2</svg>"));
         }},
        {"changed there", [](Synced& s) { s.world.library.change(s.star.id, "<svg>star 3</svg>"); },
         counts(0, 0, 1, 0, 0, 0), {"Shapes/Star.svg"},
         [](Synced& s, GraphicsOutcome const&) { EXPECT_EQ(s.world.read("Shapes/Star.svg"), "<svg>star 3</svg>"); }},
        {"changed on both sides: both versions stay",
         [](Synced& s) {
             s.world.write("Shapes/Star.svg", "<svg>mine</svg>");
             s.world.library.change(s.star.id, "<svg>theirs</svg>");
         },
         counts(1, 1, 0, 0, 0, 0), {"Shapes/Star (2).svg", "Shapes/Star.svg"},
         [](Synced& s, GraphicsOutcome const& outcome) {
             // The user's edit keeps the original name and the library's version takes the next
             // free one. The report's download is that version and its upload is the edit.
             EXPECT_EQ(s.world.read("Shapes/Star.svg"), "<svg>mine</svg>");
             EXPECT_EQ(s.world.read("Shapes/Star (2).svg"), "<svg>theirs</svg>");
             EXPECT_EQ(s.world.library.library().size(), 2u);  // the edit became a graphic of its own
             // The user learns why a second file appeared; it is no failure.
             ASSERT_EQ(outcome.errors.size(), 1u);
             EXPECT_EQ(outcome.errors[0].fileName, "Star (2).svg");
             EXPECT_EQ(outcome.errors[0].message, "Shapes/Star.svg was changed here and in the library: the "
                                                  "library's version is Shapes/Star (2).svg beside it.");
         }},
        {"deleted here", [](Synced& s) { fs::remove(s.world.folder() / "Shapes/Star.svg"); }, counts(0, 0, 0, 0, 0, 0),
         {},
         [](Synced& s, GraphicsOutcome const& outcome) {
             // The deletion is reported by id and the graphic leaves the state. A run that is
             // given such an id to skip, as in SkippedGraphicsStayAwayAndComeBackWhenPutBack, does
             // not download the graphic again.
             EXPECT_EQ(outcome.deletedHere, std::vector<Uuid>{id_of(s.star)});
             EXPECT_TRUE(s.world.library.find(s.star.id).has_value());  // never deleted from the library
             EXPECT_TRUE(s.world.state().items.empty());
         }},
        {"deleted there: archived, never deleted", [](Synced& s) { s.world.library.remove(s.star.id); },
         counts(0, 0, 0, 0, 1, 0), {},
         [](Synced& s, GraphicsOutcome const&) {
             // The archived name is the clock's time and the file name. The collection is not part
             // of it, so files of the same name from different folders can meet in the archive.
             EXPECT_EQ(GraphicsWorld::files_in(s.world.archive()), std::vector<std::string>{"20260301-000000-Star.svg"});
         }},
        {"deleted there after an edit here: uploaded again",
         [](Synced& s) {
             // With the library's copy gone, the edit is sent as a new graphic instead of
             // following the deletion into the archive.
             s.world.library.remove(s.star.id);
             s.world.write("Shapes/Star.svg", "<svg>kept</svg>");
         },
         counts(1, 0, 0, 0, 0, 0), {"Shapes/Star.svg"}, nullptr},
        {"moved there", [](Synced& s) { s.world.library.rename(s.star.id, "Big Star", "Shapes/Big"); },
         counts(0, 0, 0, 1, 0, 0), {"Shapes/Big/Big Star.svg"},
         [](Synced& s, GraphicsOutcome const&) {
             // A single rename in the library changes name and collection together, and path, name
             // and collection in the state have to follow it.
             auto const item = s.world.state().items.at(0);
             EXPECT_EQ(item.path, "Shapes/Big/Big Star.svg");
             EXPECT_EQ(item.name, "Big Star");
             EXPECT_EQ(item.collection, "Shapes/Big");
         }},
        {"renamed there by letter case only: nothing moves",
         [](Synced& s) { s.world.library.rename(s.star.id, "STAR", "Shapes"); }, counts(0, 0, 0, 0, 0, 0),
         {"Shapes/Star.svg"},
         [](Synced& s, GraphicsOutcome const&) { EXPECT_EQ(s.world.state().items.at(0).name, "STAR"); }},
        {"moved here",
         [](Synced& s) {
             // The file goes away at its tracked path and the same content turns up at another.
             // The run takes the two as one move and sends a PATCH, with no upload counted.
             fs::create_directories(s.world.folder() / "Holiday");
             fs::rename(s.world.folder() / "Shapes/Star.svg", s.world.folder() / "Holiday/Star.svg");
         },
         counts(0, 0, 0, 1, 0, 0), {"Holiday/Star.svg"},
         [](Synced& s, GraphicsOutcome const&) {
             auto const patches = s.world.graphics_requests("PATCH");
             ASSERT_EQ(patches.size(), 1u);
             EXPECT_EQ(patches[0].body, R"({"collection":"Holiday","name":"Star"})");
             EXPECT_EQ(s.world.state().items.at(0).path, "Holiday/Star.svg");
         }},
        {"moved here to the root: the PATCH names My Uploads",
         [](Synced& s) { fs::rename(s.world.folder() / "Shapes/Star.svg", s.world.folder() / "Star.svg"); },
         counts(0, 0, 0, 1, 0, 0), {"Star.svg"},
         [](Synced& s, GraphicsOutcome const&) {
             // In a PATCH the root goes by a name of its own, unlike the query of an upload, where
             // it is an empty collection.
             EXPECT_EQ(s.world.graphics_requests("PATCH").at(0).body, R"({"collection":"My Uploads","name":"Star"})");
         }},
        {"a copy differing only in letter case is synced too",
         [](Synced& s) { s.world.write("Shapes/star.svg", "<svg>lower</svg>"); }, counts(1, 0, 0, 0, 0, 0),
         {"Shapes/Star.svg", "Shapes/star.svg"}, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Synced s;
        c.change(s);
        auto const outcome = s.world.synced();
        EXPECT_EQ(outcome.report, c.report);
        // The expected lists stand in byte order, in which a space comes before a dot, so Star
        // (2).svg is ahead of Star.svg.
        EXPECT_EQ(GraphicsWorld::files_in(s.world.folder()), c.files);
        EXPECT_TRUE(outcome.complete);
        // Rows whose report and file list say enough carry a null check, and calling an empty
        // std::function would throw.
        if (c.check) c.check(s, outcome);
    }
}

TEST(GraphicsReconcile, SkippedGraphicsStayAwayAndComeBackWhenPutBack) {
    GraphicsWorld world;
    auto const star = world.library.add("Star", "Shapes", StarBytes);
    // The ids passed in are skipped: Star is in the library and missing here, yet it is neither
    // downloaded nor counted as removed or failed.
    auto const outcome = world.synced({id_of(star)});
    EXPECT_EQ(outcome.report, counts(0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(GraphicsWorld::files_in(world.folder()).empty());

    // The user puts the same file back in the same folder: adopted without an upload.
    world.write("Shapes/Star.svg", StarBytes);
    auto const restored = world.synced({id_of(star)});
    EXPECT_EQ(restored.report, counts(0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(world.graphics_requests("POST").empty());
    ASSERT_EQ(world.state().items.size(), 1u);
    // The file is tracked under the library's own id, matched by equal content in the same
    // collection, which is why no POST was needed.
    EXPECT_EQ(world.state().items[0].id, id_of(star));
}

// A refusal that concerns the file itself is kept in held together with its reason. It counts as
// failed in the run that met it, and the file is then passed over while it stays unchanged; an
// edit ends the hold.
TEST(GraphicsReconcile, RefusedUploadsAreHeldWithTheServicesReason) {
    GraphicsWorld world;
    world.service.on("POST", "/api/sync/v1/graphics",
                     Reply::json(422, R"({"error":"This file is not a valid SVG.","code":"verification_failed"})"));
    world.write("Broken.svg", "<svg");
    auto const first = world.synced();
    EXPECT_EQ(first.report.failed, 1u);
    EXPECT_EQ(first.summary, "Broken.svg: This file is not a valid SVG.");
    ASSERT_EQ(world.state().held.size(), 1u);
    EXPECT_EQ(world.state().held[0].reason, "This file is not a valid SVG.");

    world.service.clear_requests();
    auto const second = world.synced();
    EXPECT_TRUE(world.graphics_requests("POST").empty()) << "held and unchanged: not sent again";
    EXPECT_EQ(second.report.failed, 0u);
    EXPECT_EQ(world.state().held.size(), 1u);

    world.write("Broken.svg", "<svg/>");  // edited: a new file again
    (void)world.synced();
    // Counted since the requests were cleared, and the second run sent nothing, so this is the
    // upload of the edited file.
    EXPECT_EQ(world.graphics_requests("POST").size(), 1u);
}

// The original is still in Shapes, so the copy is no move and gets uploaded. The service matches
// it to Star, an id already tracked at another path, so the copy is held instead of being tracked
// a second time. The upload still counts as one, and holding the copy keeps later runs from
// sending it again.
TEST(GraphicsReconcile, UploadMatchedToATrackedGraphicIsHeldAsDuplicate) {
    GraphicsWorld world;
    world.library.add("Star", "Shapes", StarBytes);
    (void)world.synced();
    world.write("Copy/Star.svg", StarBytes);  // same content in another collection: no adoption
    auto const outcome = world.synced();
    EXPECT_EQ(outcome.report.uploaded, 1u);
    ASSERT_EQ(world.state().held.size(), 1u);
    EXPECT_EQ(world.state().held[0].reason, "duplicate");
    world.service.clear_requests();
    (void)world.synced();
    EXPECT_TRUE(world.graphics_requests("POST").empty());
}

// A plan limit concerns the account and not the file, so the first refusal ends the uploads: three
// files, one POST. Nothing goes into held, which would keep back unchanged files even after the
// limit had been raised.
TEST(GraphicsReconcile, PlanLimitStopsUploadsWithoutCountingFailures) {
    GraphicsWorld world;
    world.service.on("POST", "/api/sync/v1/graphics",
                     Reply::json(403, R"({"error":"Your plan supports 10 graphics.","code":"storage_limit"})"));
    for (auto const* name : {"a.svg", "b.svg", "c.svg"}) world.write(name, std::string("<svg>") + name + "</svg>");
    auto const outcome = world.synced();
    EXPECT_EQ(outcome.summary, "Your plan supports 10 graphics.");
    EXPECT_EQ(outcome.report.failed, 0u);
    EXPECT_EQ(world.graphics_requests("POST").size(), 1u);
    EXPECT_TRUE(world.state().held.empty());
}

// Both replies say that the edit cannot be applied to the graphic it was based on, because that
// one changed or is gone. The run then does what it does when both sides changed: the edit stays
// in place and is posted anew, and the library's copy is put beside it.
TEST(GraphicsReconcile, ConflictRepliesKeepBothVersions) {
    for (auto const& reply : {Reply::json(409, R"({"error":"Changed.","code":"graphic_conflict"})"),
                              Reply::json(404, R"({"error":"Gone."})")}) {
        SCOPED_TRACE(reply.status);
        Synced s;
        // Only the PUT is overridden. Posting the edit and downloading the library's copy still
        // have to work for both versions to be kept.
        s.world.service.on("PUT", "/api/sync/v1/graphics/*", reply);
        s.world.write("Shapes/Star.svg", "<svg>mine</svg>");
        auto const outcome = s.world.synced();
        EXPECT_EQ(outcome.report.downloaded, 1u);
        EXPECT_EQ(outcome.report.uploaded, 1u);  // the edit, as a graphic of its own
        EXPECT_EQ(GraphicsWorld::files_in(s.world.folder()),
                  (std::vector<std::string>{"Shapes/Star (2).svg", "Shapes/Star.svg"}));
        EXPECT_EQ(s.world.read("Shapes/Star.svg"), "<svg>mine</svg>");
    }
}

TEST(GraphicsReconcile, BusyOrFailingServiceEndsTheRunKeepingEveryTrackedGraphic) {
    struct Case {
        char const* name;
        Reply reply;
        std::string summary;
        std::uint64_t failed;
    };
    // A 429 ends the run without counting a failure. Dropped connections are tolerated twice: the
    // first two files count as failed and the third failure in a row ends the run, so failed is 2
    // and not 3. With four files waiting, there is still one left at that point.
    Case const cases[] = {
        {"rate limited", Reply::json(429, R"({"error":"Slow down."})"),
         "Zelvane is busy. Graphics will finish syncing shortly.", 0},
        {"third transient failure in a row", Reply::dropped(),
         "Empty reply from server", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Synced s;
        s.world.service.on("POST", "/api/sync/v1/graphics", c.reply);
        for (auto const* name : {"a.svg", "b.svg", "c.svg", "d.svg"}) s.world.write(name, std::string("<svg>") + name + "</svg>");
        auto const outcome = s.world.synced();
        EXPECT_FALSE(outcome.complete);
        EXPECT_EQ(outcome.report.failed, c.failed);
        EXPECT_EQ(outcome.summary.value_or(""), c.summary);
        // Star alone is tracked: none of the new files was accepted, and ending early must not
        // drop what was tracked before.
        EXPECT_EQ(s.world.state().items.size(), 1u);
    }
}

TEST(GraphicsReconcile, RefusedCredentialFailsTheRunAfterSavingTheState) {
    Synced s;
    s.world.service.on("POST", "/api/sync/v1/graphics", Reply::json(401, R"({"error":"Unauthorized."})"));
    s.world.write("a.svg", "<svg>a</svg>");
    // sync() instead of synced(), because a 401 makes the run itself an error and not an outcome
    // with failures in it.
    auto const outcome = s.world.sync();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().httpStatus, 401);
    EXPECT_EQ(s.world.state().items.size(), 1u);
}

// Without a hash the run cannot tell whether the file changed, so it may count it as neither
// deleted nor edited. The entry stays in the state with its old hash until the file can be hashed
// again.
TEST(GraphicsReconcile, TrackedFileStillThereButNotHashedIsCarriedOver) {
    Synced s;
    auto const path = s.world.folder() / "Shapes/Star.svg";
    struct Case {
        char const* name;
        std::function<void()> make;
    };
    Case const cases[] = {
        {"emptied while being saved", [&] { std::ofstream(path, std::ios::trunc); }},
        {"grew over the limit", [&] { fs::resize_file(path, MostGraphicBytes + 1); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows work on the same world: the second grows the file the first one emptied, so
        // Star has to stay tracked through two such runs in a row.
        c.make();
        auto const outcome = s.world.synced();
        EXPECT_TRUE(outcome.deletedHere.empty());
        ASSERT_EQ(s.world.state().items.size(), 1u);
        EXPECT_EQ(s.world.state().items[0].sha256, s.star.sha256);
        EXPECT_TRUE(s.world.graphics_requests("POST").empty());
    }
}

TEST(GraphicsReconcile, ListingWithOneIdTwiceDownloadsItOnce) {
    GraphicsWorld world;
    auto const star = world.library.add("Star", "Shapes", StarBytes);
    // Same id and content, listed after the first entry. The later entry wins: the file is placed
    // as Star Later.svg, and none appears under the name Star.
    auto const renamed = LibraryGraphic{star.id, "Star Later", "Shapes", star.bytes, star.sha256};
    world.service.on("GET", "/api/sync/v1/graphics", Reply::json(200, R"({"graphics":[)" + test::library_graphic_json(star) +
                                                                         "," + test::library_graphic_json(renamed) +
                                                                         R"(],"snapshot":"s","complete":true})"));
    auto const outcome = world.synced();
    EXPECT_EQ(outcome.report.downloaded, 1u);
    EXPECT_EQ(GraphicsWorld::files_in(world.folder()), std::vector<std::string>{"Shapes/Star Later.svg"});
}

TEST(GraphicsReconcile, FailedLibraryMoveIsTriedAgain) {
    Synced s;
    s.world.library.rename(s.star.id, "Kitten", "Shapes");
    // Library moves go through the rename that refuses to replace a file, so the fault has to sit
    // there. EBUSY fails the graphic, unlike the EINVAL in
    // PlacementLooksFirstWhereTheFileSystemHasNoNoReplaceMove, which makes the run take another
    // way.
    s.world.files.fail(test::FakeFileOps::Op::RenameNoReplace, EBUSY);
    auto const failed = s.world.synced();
    EXPECT_EQ(failed.report.failed, 1u);
    EXPECT_TRUE(failed.summary->starts_with("Shapes/Star.svg: Could not move Shapes/Star.svg to Shapes/Kitten.svg: "))
        << *failed.summary;
    EXPECT_EQ(s.world.state().items.at(0).name, "Star");  // unchanged, so the move is tried again

    s.world.files.clear();
    auto const moved = s.world.synced();
    EXPECT_EQ(moved.report.moved, 1u);
    EXPECT_EQ(GraphicsWorld::files_in(s.world.folder()), std::vector<std::string>{"Shapes/Kitten.svg"});
}

TEST(GraphicsReconcile, LibraryUpdateNeverReplacesAFileTheUserChanged) {
    Synced s;
    s.world.library.change(s.star.id, "<svg>theirs</svg>");
    // The user saves the file while the library's copy is on its way.
    s.world.service.on("GET", "/api/sync/v1/graphics/*", [&](test::RecordedRequest const&) {
        // The handler runs after the scan and before the downloaded bytes are put in place, which
        // is the gap this test needs. It stays installed for the second run, where it writes the
        // same bytes again.
        s.world.write("Shapes/Star.svg", "<svg>mine</svg>");
        return Reply::bytes(200, "<svg>theirs</svg>", "image/svg+xml");
    });
    auto const first = s.world.synced();
    EXPECT_EQ(first.report.updated, 0u);
    EXPECT_EQ(s.world.read("Shapes/Star.svg"), "<svg>mine</svg>");
    // The old hash has to stay. Had the state taken the library's new one, the next run would see
    // a file changed here alone and would send it over the library's version.
    EXPECT_EQ(s.world.state().items.at(0).sha256, s.star.sha256);

    // The next run sees both sides changed and keeps both.
    auto const second = s.world.synced();
    EXPECT_EQ(s.world.read("Shapes/Star.svg"), "<svg>mine</svg>");
    EXPECT_EQ(s.world.read("Shapes/Star (2).svg"), "<svg>theirs</svg>");
}

// The user saves the tracked file while the library's update is on its way: while it is flushed
// to its staged file (seen by the look after the download), or after that look, right before the
// update would replace the file (seen by the check at the rename).
TEST(GraphicsReconcile, SaveMadeWhileTheLibrarysUpdateIsStagedIsKept) {
    using Op = test::FakeFileOps::Op;
    for (auto const when : {Op::Fsync, Op::InUse}) {
        SCOPED_TRACE(when == Op::Fsync ? "while staged" : "right before the rename");
        Synced s;
        s.world.library.change(s.star.id, "<svg>theirs</svg>");
        bool saved = false;
        s.world.files.before_call = [&](Op op) {
            if (op != when || saved) return;
            // Set ahead of the write, so the user saves once, at the first matching operation,
            // even if the write itself came back through the hook.
            saved = true;
            s.world.write("Shapes/Star.svg", "<svg>mine, saved meanwhile</svg>");
        };
        auto const outcome = s.world.synced();
        // The hook refers to locals of this pass, so it is removed before they go out of scope.
        s.world.files.before_call = nullptr;
        ASSERT_TRUE(saved);
        // Zero throughout, failed included: giving way to the user's save is not an error.
        EXPECT_EQ(outcome.report, counts(0, 0, 0, 0, 0, 0));
        EXPECT_EQ(s.world.read("Shapes/Star.svg"), "<svg>mine, saved meanwhile</svg>");
        EXPECT_EQ(GraphicsWorld::files_in(s.world.folder()), std::vector<std::string>{"Shapes/Star.svg"});
        EXPECT_EQ(s.world.state().items.at(0).sha256, s.star.sha256);  // the next run sees both sides changed
    }
}

// A run killed (or out of disk for its state) after it wrote the library's update left the file
// and the library in agreement, with the state one step behind: nothing is left to copy or send.
TEST(GraphicsReconcile, FileAlreadyHoldingTheLibrarysVersionIsSettled) {
    Synced s;
    s.world.library.change(s.star.id, "<svg>star 2</svg>");
    // File and library now have the new hash and the state still has the old one. Measured against
    // the state alone this is a change on both sides, so equal content has to be recognised before
    // anything is treated as a conflict.
    s.world.write("Shapes/Star.svg", "<svg>star 2</svg>");
    auto const outcome = s.world.synced();
    EXPECT_EQ(outcome.report, counts(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(GraphicsWorld::files_in(s.world.folder()), std::vector<std::string>{"Shapes/Star.svg"});
    EXPECT_TRUE(s.world.graphics_requests("POST").empty());
    EXPECT_TRUE(s.world.graphics_requests("PUT").empty());
    EXPECT_EQ(s.world.state().items.at(0).sha256, sha256_hex("<svg>star 2</svg>"));
}

TEST(GraphicsReconcile, LibraryCopyOfAConflictAlreadyHereIsNotFetchedAgain) {
    Synced s;
    s.world.library.change(s.star.id, "<svg>theirs</svg>");
    s.world.write("Shapes/Star.svg", "<svg>mine</svg>");
    s.world.write("Shapes/Star (2).svg", "<svg>theirs</svg>");  // written by a run killed right after
    auto const outcome = s.world.synced();
    // The library's version is already on disk at the name it would be given, so no download is
    // counted.
    EXPECT_EQ(outcome.report, counts(1, 0, 0, 0, 0, 0));  // only the edit, as a graphic of its own
    EXPECT_EQ(GraphicsWorld::files_in(s.world.folder()),
              (std::vector<std::string>{"Shapes/Star (2).svg", "Shapes/Star.svg"}));
    auto const items = s.world.state().items;
    auto const theirs = std::ranges::find(items, id_of(s.star), &TrackedGraphic::id);
    ASSERT_NE(theirs, items.end());
    // The library's id now belongs to the copy, while Star.svg holds the edit that was uploaded as
    // a graphic of its own.
    EXPECT_EQ(theirs->path, "Shapes/Star (2).svg");
}

TEST(GraphicsReconcile, FileEditedAfterTheScanIsUploadedNotArchived) {
    GraphicsWorld world;
    auto const moon = world.library.add("Moon", "Sky", "<svg>moon</svg>");
    auto const star = world.library.add("Star", "Sky", StarBytes);
    (void)world.synced();
    // Updating Moon gives the run a file to replace before it comes to Star, and the hook below
    // waits for that Rename. This is what puts the edit between the scan of Star and its removal.
    world.library.change(moon.id, "<svg>moon 2</svg>");
    world.library.remove(star.id);
    // The user saves Star after the scan read it, while the run writes Moon.
    bool saved = false;
    world.files.before_call = [&](test::FakeFileOps::Op op) {
        if (op != test::FakeFileOps::Op::Rename || saved) return;
        saved = true;
        world.write("Sky/Star.svg", "<svg>star, edited</svg>");
    };
    auto const outcome = world.synced();
    world.files.before_call = nullptr;
    ASSERT_TRUE(saved);
    // The hash from the scan still equals the one in the state, so relying on it would send the
    // user's edit to the archive.
    EXPECT_EQ(outcome.report.removed, 0u);
    EXPECT_TRUE(GraphicsWorld::files_in(world.archive()).empty());
    EXPECT_EQ(world.read("Sky/Star.svg"), "<svg>star, edited</svg>");

    (void)world.synced();
    // Requests were not cleared in between, so this one POST is the total over the three runs.
    auto const posts = world.graphics_requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "<svg>star, edited</svg>");
}

// Read again right before the archive takes it, the file of a graphic deleted in the library
// has grown past the size limit since the scan: what it holds now is unknown, so it stays where
// it is and tracked, and goes to the archive once it reads as the content both sides agreed on.
TEST(GraphicsReconcile, RemovedGraphicThatCannotBeReadAgainIsNotArchived) {
    GraphicsWorld world;
    auto const moon = world.library.add("Moon", "Sky", "<svg>moon</svg>");
    auto const star = world.library.add("Star", "Sky", StarBytes);
    (void)world.synced();
    world.library.change(moon.id, "<svg>moon 2</svg>");
    world.library.remove(star.id);
    // One byte over the limit is enough for the second look at the file to end without a hash.
    std::string const grown(MostGraphicBytes + 1, 'x');
    bool saved = false;
    world.files.before_call = [&](test::FakeFileOps::Op op) {  // while the run writes Moon
        if (op != test::FakeFileOps::Op::Rename || saved) return;
        saved = true;
        world.write("Sky/Star.svg", grown);
    };
    auto const outcome = world.synced();
    world.files.before_call = nullptr;
    ASSERT_TRUE(saved);
    EXPECT_EQ(outcome.report.removed, 0u);
    EXPECT_EQ(outcome.summary, "Sky/Star.svg: Could not read the file: it is larger than 10000000 bytes");
    EXPECT_TRUE(GraphicsWorld::files_in(world.archive()).empty());
    EXPECT_EQ(world.read("Sky/Star.svg").size(), grown.size());
    auto const items = world.state().items;
    // Star stays in the state although the library no longer lists it. Without the entry the next
    // run would take the file for a new one and upload it, which the empty list of POSTs below
    // rules out.
    EXPECT_NE(std::ranges::find(items, id_of(star), &TrackedGraphic::id), items.end());

    world.write("Sky/Star.svg", StarBytes);
    auto const next = world.synced();
    EXPECT_EQ(next.report.removed, 1u);
    EXPECT_TRUE(world.graphics_requests("POST").empty());
}

TEST(GraphicsReconcile, ArchiveThatFailsKeepsTheGraphicTrackedAndTriesAgain) {
    Synced s;
    s.world.library.remove(s.star.id);
    // The archive cannot be made: a file stands where its folder belongs.
    fs::create_directories(s.world.data());
    std::ofstream(s.world.archive()) << "in the way";
    auto const failed = s.world.synced();
    EXPECT_EQ(failed.report.failed, 1u);
    // The operation tells which step failed: Remove for the archive, where a failed download is
    // reported as Install.
    EXPECT_EQ(failed.errors.at(0).operation, FontOperation::Remove);
    EXPECT_EQ(s.world.read("Shapes/Star.svg"), StarBytes);
    EXPECT_EQ(s.world.state().items.size(), 1u);

    // With the obstacle gone, the entry kept in the state lets the next run finish the removal.
    fs::remove(s.world.archive());
    auto const archived = s.world.synced();
    EXPECT_EQ(archived.report.removed, 1u);
    EXPECT_TRUE(s.world.graphics_requests("POST").empty()) << "a graphic deleted in the library never returns";
    EXPECT_TRUE(s.world.state().items.empty());
}

// What a folder that cannot be listed holds is unknown, not deleted: its graphics stay tracked,
// and the newer library version comes down once it can be read again.
TEST(GraphicsReconcile, FolderThatCannotBeListedKeepsItsGraphics) {
    GraphicsWorld world;
    auto const star = world.library.add("Star", "Locked", StarBytes);
    (void)world.synced();
    world.library.change(star.id, "<svg>star 2</svg>");
    // The scan can no longer see Star.svg although the file is still there. A run that took
    // absence for deletion would report Star in deletedHere and drop it from the state.
    fs::permissions(world.folder() / "Locked", fs::perms::none);
    std::expected<GraphicsOutcome, ServiceError> outcome;
    test::with_permissions_binding([&] { outcome = world.sync(); });
    // Restored ahead of the assertions, since an ASSERT that fails leaves the test at once and the
    // folder would stay locked.
    fs::permissions(world.folder() / "Locked", fs::perms::owner_all);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_TRUE(outcome->deletedHere.empty());
    // complete is false here too, not just when the service ends a run early, so a caller can see
    // that part of the folder was not looked at.
    EXPECT_FALSE(outcome->complete);
    ASSERT_EQ(outcome->errors.size(), 1u);
    EXPECT_EQ(outcome->summary, "Locked: Could not list the folder: Permission denied (os error 13)");
    EXPECT_EQ(world.state().items.size(), 1u);

    auto const readable = world.synced();
    // Counted as an update: the file still matches the old hash kept in the state, and the library
    // has the newer content.
    EXPECT_EQ(readable.report.updated, 1u);
    EXPECT_TRUE(readable.complete);
    EXPECT_EQ(world.read("Locked/Star.svg"), "<svg>star 2</svg>");
}

TEST(GraphicsReconcile, DownloadsAreCheckedBeforeAnyFileIsTouched) {
    struct Case {
        char const* name;
        std::string served;
        std::string message;
    };
    // The first row serves 15 bytes, as many as Star has, so the length fits and the hash alone
    // gives it away. The second is one byte over the limit and is refused for its size, with a
    // message of its own.
    Case const cases[] = {
        {"other content", "<svg>evil</svg>", "The downloaded graphic did not match its checksum."},
        {"over 10,000,000 bytes", std::string(MostGraphicBytes + 1, 'x'), "The download is larger than the supported size."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsWorld world;
        world.library.add("Star", "Shapes", StarBytes);
        world.service.on("GET", "/api/sync/v1/graphics/*", Reply::bytes(200, c.served, "image/svg+xml"));
        auto const outcome = world.synced();
        EXPECT_EQ(outcome.report.failed, 1u);
        EXPECT_EQ(outcome.errors.at(0).message, c.message);
        EXPECT_EQ(outcome.errors.at(0).operation, FontOperation::Install);
        EXPECT_TRUE(GraphicsWorld::files_in(world.folder()).empty());
    }
}

// A download goes to disk as it arrives: one that cannot be written there (a full disk) fails that
// graphic alone, leaves no staged file and no change, and the next run brings it.
TEST(GraphicsReconcile, DownloadThatCannotBeWrittenLeavesNothingAndIsTriedAgain) {
    struct Case {
        char const* name;
        std::function<void(Synced&)> change;
        std::string path;
        std::vector<std::string> filesAfterFailure;
    };
    Case const cases[] = {
        {"a new graphic", [](Synced& s) { s.world.library.add("Moon", "Sky", "<svg>moon</svg>"); }, "Sky/Moon.svg",
         {"Shapes/Star.svg"}},
        {"a library update", [](Synced& s) { s.world.library.change(s.star.id, "<svg>star 2</svg>"); },
         "Shapes/Star.svg", {"Shapes/Star.svg"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Synced s;
        c.change(s);
        s.world.files.fail(test::FakeFileOps::Op::WriteAll, ENOSPC);
        auto const failed = s.world.synced();
        s.world.files.clear();
        EXPECT_EQ(failed.report.failed, 1u);
        // The summary opens with the path inside the graphics folder and the message gives the
        // full path of the target, not that of the staged file the bytes were going to.
        EXPECT_EQ(failed.summary, c.path + ": Could not write " + (s.world.folder() / c.path).string() +
                                      ": No space left on device (os error 28)");
        EXPECT_EQ(GraphicsWorld::files_in(s.world.folder()), c.filesAfterFailure);
        EXPECT_EQ(s.world.read("Shapes/Star.svg"), StarBytes);

        auto const next = s.world.synced();
        // The sum serves both rows: the new graphic counts as downloaded, the changed one as
        // updated.
        EXPECT_EQ(next.report.downloaded + next.report.updated, 1u);
        EXPECT_EQ(next.report.failed, 0u);
    }
}

TEST(GraphicsReconcile, DownloadOfAnotherSizeThanDeclaredIsRefused) {
    GraphicsWorld world;
    auto star = world.library.add("Star", "Shapes", StarBytes);
    auto listed = test::library_graphic_json(star);
    // 15 is the length of StarBytes. If the JSON did not hold this text, find would return npos
    // and replace would throw, so the test cannot go on with an unaltered listing.
    std::string const declared = R"("sizeBytes":15)";
    listed.replace(listed.find(declared), declared.size(), R"("sizeBytes":99)");
    world.service.on("GET", "/api/sync/v1/graphics",
                     Reply::json(200, R"({"graphics":[)" + listed + R"(],"snapshot":"s","complete":true})"));
    auto const outcome = world.synced();
    EXPECT_EQ(outcome.report.failed, 1u);
    // Content and hash are right and the declared size alone is wrong, yet the message is the one
    // for a wrong checksum.
    EXPECT_EQ(outcome.errors.at(0).message, "The downloaded graphic did not match its checksum.");
    EXPECT_TRUE(GraphicsWorld::files_in(world.folder()).empty());
}

TEST(GraphicsReconcile, LibraryNamesNeverLeaveTheGraphicsFolder) {
    GraphicsWorld world;
    // Parent steps, an absolute path, embedded NUL bytes, dot names and a drive letter. The
    // strings with a NUL are given their lengths, 8 and 3, because a plain literal would end at
    // the NUL.
    for (auto const& [name, collection] : std::vector<std::pair<std::string, std::string>>{
             {"../../escape", "../.."}, {"/etc/passwd", "/etc"}, {std::string("nul\0byte", 8), std::string("a\0b", 3)},
             {"..", "."}, {"C:\\Windows\\evil", "C:\\"}}) {
        world.library.add(name, collection, "<svg>" + name + collection + "</svg>");
    }
    auto const outcome = world.synced();
    EXPECT_EQ(outcome.report.downloaded, 5u);
    // The five below the graphics folder, and the state file: nothing anywhere else.
    EXPECT_EQ(GraphicsWorld::files_in(world.folder()).size(), 5u);
    // Counting from the root as well catches a file written outside the graphics folder, which the
    // count inside it would not show.
    EXPECT_EQ(GraphicsWorld::files_in(world.root()).size(), 6u);
}

// The folder walk stops 100 folders down: a library graphic deeper than that is an error of its
// own, and nothing of it is written, neither its file nor its folders.
TEST(GraphicsReconcile, LibraryGraphicDeeperThanTheWalkGoesIsNotWritten) {
    // nested(3) is d/d/d. nested(100) is therefore the deepest collection still synced, and e/ in
    // front of it makes 101 folders.
    auto const nested = [](std::size_t depth) {
        std::string collection = "d";
        for (std::size_t i = 1; i < depth; ++i) collection += "/d";
        return collection;
    };
    GraphicsWorld world;
    world.library.add("Deep", nested(100), "<svg>deep</svg>");
    auto const deeper = world.library.add("Deeper", "e/" + nested(100), "<svg>deeper</svg>");
    // The refusal has to repeat: the first run downloads Deep, the second has nothing to fetch,
    // and both report Deeper.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto const outcome = world.synced();
        EXPECT_EQ(outcome.report.downloaded, run == 0 ? 1u : 0u);
        ASSERT_EQ(outcome.errors.size(), 1u) << "the graphic's own error, never its folder's";
        EXPECT_EQ(outcome.summary,
                  "e/" + nested(100) + "/Deeper.svg: is more than 100 folders deep; it is not synced.");
        EXPECT_EQ(GraphicsWorld::files_in(world.folder()), std::vector<std::string>{nested(100) + "/Deep.svg"});
        // The depth has to be checked before folders are made, or e would be left behind.
        EXPECT_FALSE(fs::exists(world.folder() / "e"));
    }
    for (auto const& request : world.graphics_requests("GET"))
        EXPECT_EQ(request.path.find(deeper.id), std::string::npos) << "never downloaded";
}

TEST(GraphicsReconcile, FreeNamesAvoidTakenNamesWhateverTheirCase) {
    GraphicsWorld world;
    fs::create_directories(world.folder() / "Holiday/SNOWFLAKE.svg");  // a folder of that name
    world.library.add("Snowflake", "Holiday", "<svg>theirs</svg>");
    (void)world.synced();
    // The folder takes the name although it is no file and is spelled in capitals, so the graphic
    // gets the number 2. The folder itself is not in this list, which holds files.
    EXPECT_EQ(GraphicsWorld::files_in(world.folder()), std::vector<std::string>{"Holiday/Snowflake (2).svg"});
}

// A name is picked free, then the file is moved there: a file the user saves at that name in
// between is never replaced. The graphic fails for this run and takes the next free name later.
TEST(GraphicsReconcile, PlacementNeverReplacesAFileThatAppearedAtItsName) {
    using Op = test::FakeFileOps::Op;
    struct Case {
        char const* name;
        std::function<void(Synced&)> change;
        std::string taken;      // where the user's file appears
        std::string message;    // of the failure
        std::string placedNext; // where the next run puts the graphic
    };
    Case const cases[] = {
        {"a new graphic", [](Synced& s) { s.world.library.add("Moon", "Sky", "<svg>moon</svg>"); }, "Sky/Moon.svg",
         "Could not write {}: File exists (os error 17)", "Sky/Moon (2).svg"},
        {"a library move", [](Synced& s) { s.world.library.rename(s.star.id, "Kitten", "Shapes"); },
         "Shapes/Kitten.svg", "Could not move Shapes/Star.svg to Shapes/Kitten.svg: File exists (os error 17)",
         "Shapes/Kitten (2).svg"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Synced s;
        c.change(s);
        bool saved = false;
        s.world.files.before_call = [&](Op op) {
            // The hook waits for the first of either kind of rename. By then the run has picked
            // its free name, and the user's file takes it just ahead of the move.
            if ((op != Op::Rename && op != Op::RenameNoReplace) || saved) return;
            saved = true;
            s.world.write(c.taken, "<svg>the user's</svg>");
        };
        auto const raced = s.world.synced();
        s.world.files.before_call = nullptr;
        ASSERT_TRUE(saved);
        EXPECT_EQ(s.world.read(c.taken), "<svg>the user's</svg>");
        EXPECT_EQ(raced.report.failed, 1u);
        // The first message has a placeholder for the full path, which is known once the world
        // exists. The second has none, and the argument goes unused.
        EXPECT_EQ(raced.errors.at(0).message,
                  fmt::format(fmt::runtime(c.message), (s.world.folder() / c.taken).string()));
        // In the move row this shows that the source is still in place after the failed move.
        EXPECT_EQ(s.world.read("Shapes/Star.svg"), StarBytes);

        (void)s.world.synced();
        EXPECT_EQ(s.world.read(c.taken), "<svg>the user's</svg>");
        auto const items = s.world.state().items;
        // The next run picks a name again, finds the user's file there and goes on to the number
        // 2.
        EXPECT_NE(std::ranges::find(items, c.placedNext, &TrackedGraphic::path), items.end());
    }
}

// A file system that refuses the no-replace move still gets its graphics, and a taken name
// still fails.
TEST(GraphicsReconcile, PlacementLooksFirstWhereTheFileSystemHasNoNoReplaceMove) {
    Synced s;
    // Linux answers EINVAL when a file system does not support the no-replace flag. The fault
    // lasts through the run, so the new graphic and the move both have to take the other way.
    s.world.files.fail(test::FakeFileOps::Op::RenameNoReplace, EINVAL);
    s.world.library.add("Moon", "Sky", "<svg>moon</svg>");
    s.world.library.rename(s.star.id, "Kitten", "Shapes");
    auto const outcome = s.world.synced();
    EXPECT_EQ(outcome.report, counts(0, 1, 0, 1, 0, 0));
    EXPECT_EQ(GraphicsWorld::files_in(s.world.folder()),
              (std::vector<std::string>{"Shapes/Kitten.svg", "Sky/Moon.svg"}));
}

TEST(GraphicsReconcile, ArchiveKeepsEveryRemovedFile) {
    GraphicsWorld world;
    auto const a = world.library.add("Star", "A", "<svg>a</svg>");
    auto const b = world.library.add("Star", "B", "<svg>b</svg>");
    (void)world.synced();
    world.library.remove(a.id);
    world.library.remove(b.id);
    auto const outcome = world.synced();  // both removed within one second of the clock
    EXPECT_EQ(outcome.report.removed, 2u);
    // Both names start with the same time, so the second file needs the number to get a place of
    // its own.
    EXPECT_EQ(GraphicsWorld::files_in(world.archive()),
              (std::vector<std::string>{"20260301-000000-Star (2).svg", "20260301-000000-Star.svg"}));
    // The file from A has the plain name, and its content shows that the second removal did not
    // overwrite it.
    EXPECT_EQ(GraphicsWorld::read_path(world.archive() / "20260301-000000-Star.svg"), "<svg>a</svg>");
}

}  // namespace
}  // namespace zvn
