/*
 * Plays scripted runs of sync events through PacedSyncEvents and compares what gets out with an
 * expected list. Each case is a list of steps; passed_on feeds them to a pacer of its own on a
 * manual clock, and text_of turns what comes out into short strings. Time moves only by the
 * amounts in the steps, so the results do not depend on the speed of the machine.
 */
#include "sync/paced_events.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/manual_clock.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

// One event of a run, after the clock moved by `after`.
struct Step {
    std::chrono::milliseconds after;
    SyncEvent event;
};

SyncEvent progress(std::string phase, std::uint64_t done, std::uint64_t total) {
    return SyncProgress{std::move(phase), done, total};
}
SyncEvent font(std::string name) {
    SyncFontPayload payload;
    payload.sha256 = "ab";
    payload.fileName = std::move(name);
    return SyncFont{std::move(payload)};
}
SyncEvent started() { return SyncStarted{}; }
SyncEvent finished() { return SyncFinished{SyncReport{}}; }

// Whatever is not progress, a font or a start reads as "finished", so a further kind of event
// needs a branch of its own here to be told apart.
std::string text_of(SyncEvent const& event) {
    if (auto const* p = std::get_if<SyncProgress>(&event))
        return p->phase + " " + std::to_string(p->done) + "/" + std::to_string(p->total);
    if (auto const* f = std::get_if<SyncFont>(&event)) return "font " + f->payload.fileName;
    return std::holds_alternative<SyncStarted>(event) ? "started" : "finished";
}

// What reaches the page of the steps, one run after another, with a pace of 100 ms.
std::vector<std::string> passed_on(std::vector<Step> const& steps) {
    test::ManualClock clock;
    std::vector<std::string> out;
    // The callback writes into out, which is declared before the pacer and so outlives it.
    PacedSyncEvents paced(clock, 100ms, [&](SyncEvent const& event) { out.push_back(text_of(event)); });
    for (auto const& step : steps) {
        clock.advance(step.after);
        paced(step.event);
    }
    return out;
}

// Every case ends with finished(), which brings out a report still held back. In the first case
// 0/0 passes as the first of its phase; 0/4, 1/4, 2/4 and 3/4 follow within 3 ms, each replacing
// the one before, and finished() lets 3/4 out ahead of itself.
TEST(PacedSyncEvents, PassesOnTheFirstAndTheLastReportOfEachPhaseAndEveryOtherEvent) {
    struct Case {
        std::string_view name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    };
    // The interval counts from the last report passed on. In the fourth case 1/9 at 50 ms is held,
    // 2/9 at 100 ms goes at once and 1/9 is dropped; 3/9 at 199 ms is 1 ms early, so 4/9 at 200 ms
    // replaces it.
    std::vector<Case> const cases = {
        {"a burst within one phase",
         {{0ms, started()}, {0ms, progress("graphics", 0, 0)}, {0ms, progress("graphics", 0, 4)},
          {1ms, progress("graphics", 1, 4)}, {1ms, progress("graphics", 2, 4)}, {1ms, progress("graphics", 3, 4)},
          {0ms, finished()}},
         {"started", "graphics 0/0", "graphics 3/4", "finished"}},
        {"each phase ends on its last report, before the next phase begins",
         {{0ms, started()}, {0ms, progress("scanning", 0, 0)}, {0ms, progress("graphics", 0, 0)},
          {0ms, progress("graphics", 1, 3)}, {0ms, progress("graphics", 2, 3)}, {0ms, progress("projects", 0, 0)},
          {0ms, progress("projects", 1, 2)}, {0ms, progress("finishing", 0, 0)}, {0ms, finished()}},
         {"started", "scanning 0/0", "graphics 0/0", "graphics 2/3", "projects 0/0", "projects 1/2", "finishing 0/0",
          "finished"}},
        {"a report held back goes before a font's state, in the order of the run",
         {{0ms, started()}, {0ms, progress("uploading", 0, 3)}, {0ms, font("a.ttf")}, {0ms, progress("uploading", 1, 3)},
          {0ms, progress("uploading", 2, 3)}, {0ms, font("b.ttf")}, {0ms, font("c.ttf")}, {0ms, finished()}},
         {"started", "uploading 0/3", "font a.ttf", "uploading 2/3", "font b.ttf", "font c.ttf", "finished"}},
        {"once the interval has passed the newest report goes at once",
         {{0ms, started()}, {0ms, progress("graphics", 0, 9)}, {50ms, progress("graphics", 1, 9)},
          {50ms, progress("graphics", 2, 9)}, {99ms, progress("graphics", 3, 9)}, {1ms, progress("graphics", 4, 9)},
          {500ms, progress("graphics", 5, 9)}, {0ms, finished()}},
         {"started", "graphics 0/9", "graphics 2/9", "graphics 4/9", "graphics 5/9", "finished"}},
        {"a phase that comes back is a new phase",
         {{0ms, started()}, {0ms, progress("checking", 0, 0)}, {0ms, progress("downloading", 0, 2)},
          {0ms, progress("checking", 0, 0)}, {0ms, finished()}},
         {"started", "checking 0/0", "downloading 0/2", "checking 0/0", "finished"}},
        {"the next run starts afresh",
         {{0ms, started()}, {0ms, progress("graphics", 0, 0)}, {0ms, finished()}, {0ms, started()},
          {0ms, progress("graphics", 0, 0)}, {0ms, progress("graphics", 0, 2)}, {0ms, finished()}},
         {"started", "graphics 0/0", "finished", "started", "graphics 0/0", "graphics 0/2", "finished"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
        EXPECT_EQ(passed_on(c.steps), c.expected);
    }
}

}  // namespace
}  // namespace zvn
