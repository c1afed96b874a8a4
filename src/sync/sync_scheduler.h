#pragma once

// The one meeting point between everything that wants sync work done (page commands, tray,
// window, file watcher, the worker's own tick) and the single sync worker thread. Requests merge
// into at most one pending batch; the scheduler also keeps when the next change-feed poll and
// the next retry of waiting writes fall due, and hands the worker the next due job. It does no
// work itself and reads only the monotonic clock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "adapters/sync_outcome.h"
#include "base/clock.h"
#include "scheduler/one_shot.h"
#include "scheduler/sync_trigger.h"

namespace zvn {

// A caller waiting for a sync receives the cycle's SyncOutcome.
using ReplySender = OneShotSender<SyncOutcome>;
using ReplyReceiver = OneShotReceiver<SyncOutcome>;

// The worker's next job.
struct RunBatch {
    SyncTrigger kind = SyncTrigger::Auto;
    std::vector<ReplySender> replies;  // in request order
};
struct RetryWrites {};
struct PollChanges {};
struct NothingDue {};
using SchedulerJob = std::variant<NothingDue, RunBatch, RetryWrites, PollChanges>;

// For the diagnostics report; spans in whole milliseconds, 0 when already due.
struct SchedulerSnapshot {
    std::optional<std::string> pendingKind;
    std::uint64_t pendingDueInMs = 0;
    std::uint64_t pendingWaiting = 0;
    std::optional<std::uint64_t> nextChangePollInMs;
    std::optional<std::uint64_t> nextWriteRetryInMs;
};

// How the worker waits for its next job. The real one waits on the condition variable; tests
// move a ManualClock instead of sleeping.
class SchedulerWait {
public:
    virtual ~SchedulerWait() = default;
    // Waits at most `longest` (it may return earlier), with `lock` released meanwhile.
    virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                      std::chrono::nanoseconds longest) = 0;
};

// Waits on the condition variable against the system's steady clock.
[[nodiscard]] SchedulerWait& condition_variable_wait();

class SyncScheduler {
public:
    SyncScheduler(Clock const& clock, SchedulerWait& wait) : clock_(clock), wait_(wait) {}

    // Adds a request without reply. `earliest_due` delays a new batch (the worker's re-request
    // after an "already running" answer); a "watcher" request ignores it.
    void request_sync(SyncTrigger kind, std::optional<std::chrono::nanoseconds> earliest_due = std::nullopt);
    // Adds a request whose outcome the caller receives on the returned end.
    [[nodiscard]] ReplyReceiver request_sync_with_reply(SyncTrigger kind);
    // Makes the change-feed poll due now. The throttled form (window focus) is ignored within
    // 5 s of the last throttled request it accepted.
    void poll_changes_now(bool throttled);
    // The worker, after every poll.
    void set_next_change_poll(std::chrono::nanoseconds delay);
    // Schedules the retry of waiting writes (an earlier time already set stays), or clears it.
    void set_write_retry(std::optional<std::chrono::nanoseconds> delay);
    // The worker only: the next due job, after waiting at most 60 s for one.
    [[nodiscard]] SchedulerJob wait_next_job();
    [[nodiscard]] SchedulerSnapshot snapshot() const;

private:
    struct PendingBatch {
        SyncTrigger kind;
        MonoTime firstRequestedAt;
        MonoTime dueAt;
        std::vector<ReplySender> replies;
    };

    void enqueue_sync(SyncTrigger kind, MonoTime now, std::optional<std::chrono::nanoseconds> delay,
                      std::optional<ReplySender> reply);
    [[nodiscard]] std::optional<SchedulerJob> take_due_job(MonoTime now);
    [[nodiscard]] std::chrono::nanoseconds time_to_next(MonoTime now) const;

    Clock const& clock_;
    SchedulerWait& wait_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<PendingBatch> pending_;
    std::optional<MonoTime> next_change_poll_;
    std::optional<MonoTime> next_write_retry_;
    std::optional<MonoTime> last_forced_poll_;
};

// The process-wide scheduler, created on first use on the system clock and never destroyed.
[[nodiscard]] SyncScheduler& sync_scheduler();

// The process-wide scheduler's operations, for the page commands, the tray, the window and the
// diagnostics.
void request_sync(SyncTrigger kind);
[[nodiscard]] ReplyReceiver request_sync_with_reply(SyncTrigger kind);
void poll_changes_now(bool throttled);
[[nodiscard]] SchedulerSnapshot scheduler_snapshot();

}  // namespace zvn
