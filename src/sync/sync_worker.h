#pragma once

// The sync worker: one long-lived thread that does all of the process's sync work (every sync
// cycle, every change-feed poll, the retries of waiting writes, and a tick about once a minute
// that requests automatic syncs when they are due), so that two cycles never overlap and a
// cycle never overlaps a poll.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "base/clock.h"
#include "platform/heap_release.h"
#include "sync/change_feed.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_services.h"

namespace zvn {

// The thread's body: start-up, then one pass after the other. Never returns.
[[noreturn]] void sync_worker_loop(SyncServices services);

// The loop's state and its two halves, apart so that tests drive them pass by pass.
class SyncWorker {
public:
    // `release_free_heap` gives the allocator's free memory back once the worker rested after a
    // run (platform/heap_release.h); tests count its calls.
    explicit SyncWorker(SyncServices services, std::function<void()> release_free_heap = zvn::release_free_heap);

    // Makes a change-feed poll due, requests the start-up "auto" sync, and makes a retry of
    // waiting writes due when any exist.
    void start();
    // Waits for the next job (at most 60 s), checks the clocks, ticks when a minute has passed,
    // then runs the job; a pass without a sync run gives the free memory of the last one back
    // when the worker has rested long enough since.
    void run_pass();

private:
    void check_clocks();

    SyncServices services_;
    UtcTime wall_ref_{};
    MonoTime mono_ref_{};
    std::optional<MonoTime> last_tick_;
    ChangeFeedLink feed_link_;
    RestingHeapRelease heap_;
};

// The tick: refreshes the tray, has the file watcher look for roots the adapters name and it does
// not hold, and requests an "auto" sync when one is due.
void periodic_sync_check(SyncServices const& services);

// Runs one batch taken from the scheduler and answers its callers.
void run_scheduled_sync(SyncServices const& services, SyncTrigger kind, std::vector<ReplySender> replies);

// One retry of the waiting writes; `changed` holds the destinations the file watcher saw change
// (empty from the worker). Runs on the worker or the file-watcher thread.
void retry_deferred_writes(SyncServices const& services, std::set<std::filesystem::path> const& changed);

}  // namespace zvn
