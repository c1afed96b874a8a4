/*
 * Merges requests into one pending batch plus two due times, all behind one mutex, and turns them
 * into jobs for the worker. Callers change this state under the lock and notify once it is
 * released; wait_next_job takes what is due, or sleeps until the nearest due time and looks again.
 * enqueue_sync, take_due_job and time_to_next take no lock themselves, so their caller must hold
 * mutex_. Taking a job clears its slot, so a poll or retry comes again only after someone sets a
 * new time.
 */
#include "sync/sync_scheduler.h"

#include <algorithm>

namespace zvn {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// File events come in bursts (an editor's save is several events, a copied folder hundreds):
// each one pushes the batch 2.5 s out, but never past 10 s after the first, so a steady stream
// still syncs.
constexpr auto WatcherSettle = 2500ms;
constexpr auto WatcherLongest = 10s;
// The worker wakes at least this often, which paces its tick.
constexpr auto LongestWait = 60s;
// Focus events can arrive in quick succession; one poll per 5 s is plenty.
constexpr auto ForcedPollThrottle = 5s;

class ConditionVariableWait final : public SchedulerWait {
public:
    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, nanoseconds longest) override {
        // The result is dropped because the caller checks the due times itself after any kind of
        // wake-up.
        wake.wait_for(lock, longest);
    }
};

std::uint64_t remaining_ms(MonoTime at, MonoTime now) {
    // Tested before the subtraction: a negative span cast to unsigned would read as an enormous
    // wait. Fractions are cut, so 0.9 ms ahead also gives 0.
    if (at <= now) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count());
}

}  // namespace

SchedulerWait& condition_variable_wait() {
    static ConditionVariableWait instance;
    return instance;
}

void SyncScheduler::request_sync(SyncTrigger kind, std::optional<nanoseconds> earliest_due) {
    {
        std::lock_guard lock(mutex_);
        enqueue_sync(kind, clock_.now_monotonic(), earliest_due, std::nullopt);
    }
    wake_.notify_all();
}

ReplyReceiver SyncScheduler::request_sync_with_reply(SyncTrigger kind) {
    auto channel = make_one_shot<SyncOutcome>();
    {
        std::lock_guard lock(mutex_);
        enqueue_sync(kind, clock_.now_monotonic(), std::nullopt, std::move(channel.sender));
    }
    // The sender now sits in the batch, so the outcome can reach the receiver even if the batch
    // runs before this function returns.
    wake_.notify_all();
    return std::move(channel.receiver);
}

void SyncScheduler::enqueue_sync(SyncTrigger kind, MonoTime now, std::optional<nanoseconds> delay,
                                 std::optional<ReplySender> reply) {
    if (kind == SyncTrigger::Watcher) {
        auto const candidate = now + WatcherSettle;
        if (!pending_) {
            pending_ = PendingBatch{kind, now, candidate, {}};
        } else if (pending_->kind == SyncTrigger::Watcher) {
            // First event at 0 s: due at 2.5 s. Another at 2 s moves that to 4.5 s; in a steady
            // stream, one at 9 s would ask for 11.5 s but gets 10 s.
            pending_->dueAt = std::min(candidate, pending_->firstRequestedAt + WatcherLongest);
        } else {
            // A file event joining a batch of another kind must not postpone it, so here the
            // settling time can only bring the batch forward.
            pending_->dueAt = std::min(pending_->dueAt, candidate);
        }
    } else {
        auto const due = delay ? now + *delay : now;
        if (!pending_) {
            pending_ = PendingBatch{kind, now, due, {}};
        } else {
            // A delay holds back a new batch only. Joining one due in 1 s with a delay of 2 s
            // leaves it at 1 s, and a request without delay makes it due now.
            pending_->dueAt = std::min(pending_->dueAt, due);
        }
    }
    // Equal ranks keep the batch's kind: "tray" joining "manual" stays "manual" and vice versa.
    if (sync_trigger_rank(kind) > sync_trigger_rank(pending_->kind)) pending_->kind = kind;
    // Callers merged into one batch all wait for the same cycle, so their senders are collected
    // here.
    if (reply) pending_->replies.push_back(std::move(*reply));
}

void SyncScheduler::poll_changes_now(bool throttled) {
    {
        std::lock_guard lock(mutex_);
        auto const now = clock_.now_monotonic();
        if (throttled) {
            // An ignored request leaves last_forced_poll_ alone; otherwise focus events every 3 s
            // would block polls forever. With requests at 0, 3 and 6 s, those at 0 and 6 s pass.
            if (last_forced_poll_ && now - *last_forced_poll_ < ForcedPollThrottle) return;
            last_forced_poll_ = now;
        }
        next_change_poll_ = next_change_poll_ ? std::min(*next_change_poll_, now) : now;
    }
    wake_.notify_all();
}

void SyncScheduler::set_next_change_poll(nanoseconds delay) {
    {
        std::lock_guard lock(mutex_);
        // Replaces the stored time even when that one was earlier, unlike set_write_retry.
        next_change_poll_ = clock_.now_monotonic() + delay;
    }
    wake_.notify_all();
}

void SyncScheduler::set_write_retry(std::optional<nanoseconds> delay) {
    {
        std::lock_guard lock(mutex_);
        if (!delay) {
            next_write_retry_.reset();
        } else {
            auto const at = clock_.now_monotonic() + *delay;
            // With a retry set for 120 s, a call with 2 s brings it forward, and a later call with
            // 120 s changes nothing. Moving a retry back takes a clearing call first, or the job
            // being taken.
            next_write_retry_ = next_write_retry_ ? std::min(*next_write_retry_, at) : at;
        }
    }
    wake_.notify_all();
}

// Hands out one job per call: the batch first, then the write retry, then the poll. Whatever else
// is due keeps its past time, so the next call finds it without waiting.
std::optional<SchedulerJob> SyncScheduler::take_due_job(MonoTime now) {
    if (pending_ && pending_->dueAt <= now) {
        // The senders are moved out before the reset, which would destroy them along with the
        // batch.
        RunBatch batch{pending_->kind, std::move(pending_->replies)};
        pending_.reset();
        return SchedulerJob{std::move(batch)};
    }
    if (next_write_retry_ && *next_write_retry_ <= now) {
        next_write_retry_.reset();
        return SchedulerJob{RetryWrites{}};
    }
    if (next_change_poll_ && *next_change_poll_ <= now) {
        next_change_poll_.reset();
        return SchedulerJob{PollChanges{}};
    }
    return std::nullopt;
}

nanoseconds SyncScheduler::time_to_next(MonoTime now) const {
    nanoseconds wait = LongestWait;
    auto consider = [&](std::optional<MonoTime> at) {
        // An overdue time counts as zero, never as a negative wait. A batch due in 4 s and a poll
        // in 30 s give 4 s; with nothing scheduled the wait stays at 60 s.
        if (at) wait = std::min(wait, std::max(nanoseconds{0}, *at - now));
    };
    if (pending_) consider(pending_->dueAt);
    consider(next_write_retry_);
    consider(next_change_poll_);
    return wait;
}

SchedulerJob SyncScheduler::wait_next_job() {
    std::unique_lock lock(mutex_);
    // Looks before sleeping, since a notification sent while the worker was busy reached nobody.
    // The lock is held from this look until the wait releases it, so no request can slip in
    // between unnoticed.
    if (auto job = take_due_job(clock_.now_monotonic())) return std::move(*job);
    wait_.wait(lock, wake_, time_to_next(clock_.now_monotonic()));
    // Woken, timed out or spurious: look once more; the worker asks again when nothing is due.
    if (auto job = take_due_job(clock_.now_monotonic())) return std::move(*job);
    return NothingDue{};
}

SchedulerSnapshot SyncScheduler::snapshot() const {
    std::lock_guard lock(mutex_);
    // One reading serves all spans, so they can be compared with each other. Without a batch,
    // pendingDueInMs stays 0 as for one already due; pendingKind tells the two apart.
    auto const now = clock_.now_monotonic();
    SchedulerSnapshot snap;
    if (pending_) {
        snap.pendingKind = std::string(sync_trigger_name(pending_->kind));
        snap.pendingDueInMs = remaining_ms(pending_->dueAt, now);
        snap.pendingWaiting = pending_->replies.size();
    }
    if (next_change_poll_) snap.nextChangePollInMs = remaining_ms(*next_change_poll_, now);
    if (next_write_retry_) snap.nextWriteRetryInMs = remaining_ms(*next_write_retry_, now);
    return snap;
}

SyncScheduler& sync_scheduler() {
    // Never destroyed: detached threads may still call it while the process exits.
    static auto* const instance = new SyncScheduler(system_clock(), condition_variable_wait());
    return *instance;
}

void request_sync(SyncTrigger kind) { sync_scheduler().request_sync(kind); }

ReplyReceiver request_sync_with_reply(SyncTrigger kind) { return sync_scheduler().request_sync_with_reply(kind); }

void poll_changes_now(bool throttled) { sync_scheduler().poll_changes_now(throttled); }

SchedulerSnapshot scheduler_snapshot() { return sync_scheduler().snapshot(); }

}  // namespace zvn
