#pragma once

// The pace at which a sync run's progress reaches the page. A run reports every item it starts,
// thousands within milliseconds when nothing changed, and each report became an event written as
// JSON, queued for the main thread and handed to the web process, where the next one replaced it
// before anybody could see it. The page shows only the newest report of the running phase, so
// within a phase a report is passed on at most once per interval. The first report of each phase
// goes at once; the newest one held back goes before any other event of the run (a report of
// another phase, a font's state, the end), so every phase still ends on its last report and the
// events keep their order. A report held back waits at most until the run's next report or event.

#include <chrono>
#include <optional>
#include <string>

#include "adapters/sync_events.h"
#include "base/clock.h"

namespace zvn {

// How often the page hears of the progress within one phase: ten times a second moves a bar
// smoothly and is a few events where a quiet run of thousands of graphics reported thousands.
inline constexpr std::chrono::milliseconds ProgressInterval{100};

// Wraps the callback that takes a run's events; one per run, on the thread that runs it.
class PacedSyncEvents {
public:
    PacedSyncEvents(Clock const& clock, std::chrono::nanoseconds interval, SyncEventCallback forward);
    PacedSyncEvents(PacedSyncEvents const&) = delete;
    PacedSyncEvents& operator=(PacedSyncEvents const&) = delete;

    // Takes every event of the run, in order.
    void operator()(SyncEvent const& event);

private:
    void pass_on(SyncProgress const& progress);
    void pass_on_held();

    Clock const& clock_;
    std::chrono::nanoseconds interval_;
    SyncEventCallback forward_;
    std::optional<SyncProgress> held_;
    std::optional<std::string> phase_;  // of the report passed on last
    MonoTime passed_at_{};
};

}  // namespace zvn
