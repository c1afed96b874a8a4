/*
 * Checks that a graphics sync with nothing to do leaves everything as it is, and that a later
 * difference is still noticed. InLine builds a world whose folder, library and saved state agree,
 * with one duplicate on hold. The first test runs the sync twice on it and compares progress,
 * outcome, state and requests. The second settles a fresh InLine for each case, makes one change,
 * runs once more and checks the outcome for that change.
 */
#include "graphics/quiet_reconcile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "support/graphics_fixture.h"

namespace zvn {
namespace {

using test::GraphicsWorld;

namespace fs = std::filesystem;

using Progress = std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>;

// One graphics run that must succeed, with the progress it reported.
std::pair<GraphicsOutcome, Progress> run_recording(GraphicsWorld& world) {
    auto client = api_client_new(world.service.base_url(), std::string("device-token"), SyncRunTimeouts);
    EXPECT_TRUE(client.has_value());
    Progress progress;
    // The callback that takes a duration returns at once, so a wait handed to it costs the test no
    // time.
    GraphicsSyncDeps const deps{world.clock, [](std::chrono::nanoseconds) {}, world.files};
    auto outcome = sync_graphics_library(
        *client, world.device_id, {}, RunOrigin::Automatic,
        [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
            // phase is only a view, so its text is copied; the record is read after the run, when
            // the viewed characters may be gone.
            progress.emplace_back(std::string(phase), done, total);
        },
        deps);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message);
    // A failed run has already been recorded as a test failure; the empty outcome lets the caller
    // go on without reading a missing value.
    return {outcome.value_or(GraphicsOutcome{}), std::move(progress)};
}

// A folder in line with a library of two graphics, one of them held here as a duplicate.
struct InLine {
    // Must stay the first member: members are initialised in the order of declaration, and star
    // and moon are added to its library.
    GraphicsWorld world;
    test::LibraryGraphic star = world.library.add("Star", "Shapes", "<svg>star</svg>");
    test::LibraryGraphic moon = world.library.add("Moon", "Shapes", "<svg>moon</svg>");

    InLine() {
        (void)world.synced();
        // Written after the sync, with the same bytes as Star, so star.sha256 is its hash too. The
        // held entry is put into the saved state by hand, as no sync has seen the copy yet.
        world.write("Copy of Star.svg", "<svg>star</svg>");
        GraphicsState state = world.state();
        state.held.push_back(HeldGraphic{"Copy of Star.svg", star.sha256, "duplicate"});
        EXPECT_TRUE(save_graphics_state(state).has_value());
    }
};

TEST(QuietReconcile, ARunGivenTheSameInputsReportsTheSameProgressAndChangesNothing) {
    InLine in_line;
    auto& world = in_line.world;
    // Taken before both runs, so a state change saved by either of them would show in the
    // comparison below.
    auto const state = world.state();
    auto const [first, first_progress] = run_recording(world);
    auto const [again, again_progress] = run_recording(world);
    // Phase, done and total are compared entry by entry, so a run that finds nothing new must
    // still report the same steps in the same order.
    EXPECT_EQ(again_progress, first_progress);
    EXPECT_EQ(again.report, GraphicsReport{});
    EXPECT_EQ(again.libraryIds, first.libraryIds);
    EXPECT_EQ(world.state(), state);
    EXPECT_EQ(world.graphics_requests("POST").size() + world.graphics_requests("PUT").size() +
                  world.graphics_requests("PATCH").size(),
              0u);
}

TEST(QuietReconcile, EveryChangeAfterAQuietRunIsActedOn) {
    // change disturbs the settled world and check judges the single run after it. Both get the
    // InLine and not just its world, because they need the ids of star and moon.
    struct Case {
        char const* name;
        std::function<void(InLine&)> change;
        std::function<void(InLine&, GraphicsOutcome const&)> check;
    };
    // The report tells the directions apart: a file edited here counts as uploaded, a graphic
    // edited in the library as updated. Once the held copy holds "star 4" its hash differs from
    // Star's, so it is no duplicate any more and is uploaded.
    Case const cases[] = {
        {"changed here", [](InLine& w) { w.world.write("Shapes/Star.svg", "<svg>star 2</svg>"); },
         [](InLine&, GraphicsOutcome const& o) { EXPECT_EQ(o.report.uploaded, 1u); }},
        {"changed there", [](InLine& w) { w.world.library.change(w.star.id, "<svg>star 3</svg>"); },
         [](InLine& w, GraphicsOutcome const& o) {
             EXPECT_EQ(o.report.updated, 1u);
             EXPECT_EQ(w.world.read("Shapes/Star.svg"), "<svg>star 3</svg>");
         }},
        {"renamed there", [](InLine& w) { w.world.library.rename(w.moon.id, "Full Moon", "Shapes"); },
         [](InLine& w, GraphicsOutcome const& o) {
             // A new name in the library is carried out as a move of the local file, from
             // Shapes/Moon.svg to Shapes/Full Moon.svg.
             EXPECT_EQ(o.report.moved, 1u);
             EXPECT_TRUE(fs::exists(w.world.folder() / "Shapes/Full Moon.svg"));
         }},
        {"deleted here", [](InLine& w) { fs::remove(w.world.folder() / "Shapes/Moon.svg"); },
         [](InLine& w, GraphicsOutcome const& o) {
             EXPECT_EQ(o.deletedHere, std::vector<Uuid>{*parse_uuid(w.moon.id)});
         }},
        {"new here", [](InLine& w) { w.world.write("Sun.svg", "<svg>sun</svg>"); },
         [](InLine&, GraphicsOutcome const& o) { EXPECT_EQ(o.report.uploaded, 1u); }},
        {"new there", [](InLine& w) { (void)w.world.library.add("Sun", "Sky", "<svg>sun</svg>"); },
         [](InLine& w, GraphicsOutcome const& o) {
             EXPECT_EQ(o.report.downloaded, 1u);
             EXPECT_TRUE(fs::exists(w.world.folder() / "Sky/Sun.svg"));
         }},
        {"held file changed", [](InLine& w) { w.world.write("Copy of Star.svg", "<svg>star 4</svg>"); },
         [](InLine&, GraphicsOutcome const& o) { EXPECT_EQ(o.report.uploaded, 1u); }},
        {"state forgets a graphic",
         [](InLine& w) {
             // Drops one of the two items while its file and its library graphic stay. The next
             // run has to pair them again, giving two items and an empty report.
             auto state = w.world.state();
             state.items.pop_back();
             ASSERT_TRUE(save_graphics_state(state).has_value());
         },
         [](InLine& w, GraphicsOutcome const& o) {
             EXPECT_EQ(o.report, GraphicsReport{});
             EXPECT_EQ(w.world.state().items.size(), 2u) << "the file is adopted again";
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new InLine for each case keeps one change from reaching the next. The two runs below
        // settle it first, so the change is the only new input.
        InLine in_line;
        (void)in_line.world.synced();
        (void)in_line.world.synced();  // the same inputs as the run before
        c.change(in_line);
        auto const outcome = in_line.world.synced();
        c.check(in_line, outcome);
    }
}

}  // namespace
}  // namespace zvn
