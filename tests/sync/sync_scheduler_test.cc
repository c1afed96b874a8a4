/*
 * Exercises how sync requests merge into one pending batch, when that batch, a write retry or a
 * change poll falls due, and which of them the worker gets first. In the fixture tests time moves
 * when a test advances the clock or when the worker's wait, whose length is recorded, carries it
 * forward, so due times can be checked to the millisecond. Tests make requests, then read the
 * state through a snapshot or take the next job. The last test replaces the simulated wait with a
 * real one on a second thread.
 */
#include "sync/sync_scheduler.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <vector>

#include "support/manual_clock.h"
#include "support/manual_wait.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

// Field order matters: members are constructed top to bottom, the wait needs the clock, and the
// scheduler needs both.
struct SchedulerTest : ::testing::Test {
    test::ManualClock clock;
    test::ManualWait wait{clock};
    SyncScheduler scheduler{clock, wait};

    std::string pending_kind() { return scheduler.snapshot().pendingKind.value_or("none"); }
    std::uint64_t due_in_ms() { return scheduler.snapshot().pendingDueInMs; }
};

TEST_F(SchedulerTest, WatcherRequestsSettleButFallDueTenSecondsAfterTheFirst) {
    scheduler.request_sync(SyncTrigger::Watcher);
    EXPECT_EQ(pending_kind(), "watcher");
    EXPECT_EQ(due_in_ms(), 2500u);

    // A request every second keeps pushing the batch out...
    for (int second = 1; second <= 7; ++second) {
        clock.advance(1s);
        scheduler.request_sync(SyncTrigger::Watcher);
        // The due time is the earlier of this request plus 2.5 s and the first request plus 10 s;
        // at 7 s that is 9.5 s, still 2500 ms away.
        EXPECT_EQ(due_in_ms(), 2500u) << "after " << second << " s";
    }
    // ...but never past 10 s after the first request.
    clock.advance(1s);
    scheduler.request_sync(SyncTrigger::Watcher);
    // At 8 s settling alone would give 10.5 s, so the 10 s limit takes over and 2000 ms remain.
    EXPECT_EQ(due_in_ms(), 2000u);
    clock.advance(1999ms);
    // Not due yet: the worker waits out the remaining 1 ms and then takes it.
    EXPECT_TRUE(std::holds_alternative<RunBatch>(scheduler.wait_next_job()));
    EXPECT_EQ(wait.waits, (std::vector<std::chrono::nanoseconds>{1ms}));
}

TEST_F(SchedulerTest, MergedBatchesKeepTheHigherRankAndTheEarlierDueTime) {
    struct Step {
        SyncTrigger kind;
        std::chrono::milliseconds after;  // clock advance before the request
    };
    struct Case {
        std::string_view name;
        std::vector<Step> steps;
        std::string_view kind;
        std::uint64_t due_in_ms;
    };
    using enum SyncTrigger;
    // Manual and Tray rank alike, so whichever opened the batch names it. A joining request can
    // pull the due time forward, but a further Watcher request sets it anew: at 1000 ms it becomes
    // 3500 ms, the earlier of 1000 + 2500 and 0 + 10000, although the batch had been due at once.
    std::vector<Case> const cases = {
        {"watcher joins manual without delaying it", {{Manual, 0ms}, {Watcher, 0ms}}, "manual", 0},
        {"watcher joins auto and takes its due time", {{Auto, 0ms}, {Watcher, 0ms}}, "watcher", 0},
        {"a second watcher recomputes from the first request",
         {{Auto, 0ms}, {Watcher, 0ms}, {Watcher, 1000ms}},
         "watcher",
         2500},
        {"remote joins watcher and is due at once", {{Watcher, 0ms}, {Remote, 0ms}}, "remote", 0},
        {"tray joins manual", {{Manual, 0ms}, {Tray, 0ms}}, "manual", 0},
        {"manual joins tray", {{Tray, 0ms}, {Manual, 0ms}}, "tray", 0},
        {"auto joins remote", {{Remote, 0ms}, {Auto, 0ms}}, "remote", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scheduler per case keeps one case's pending batch from merging into the next; the
        // shared clock just runs on, since due times are read relative to it.
        SyncScheduler fresh{clock, wait};
        for (auto const& step : c.steps) {
            clock.advance(step.after);
            fresh.request_sync(step.kind);
        }
        auto const snap = fresh.snapshot();
        EXPECT_EQ(snap.pendingKind.value_or("none"), c.kind);
        EXPECT_EQ(snap.pendingDueInMs, c.due_in_ms);
    }
}

TEST_F(SchedulerTest, EarliestDueDelaysANewBatchOnly) {
    scheduler.request_sync(SyncTrigger::Manual, 2s);
    EXPECT_EQ(due_in_ms(), 2000u);
    scheduler.request_sync(SyncTrigger::Auto);
    // The second request asks for no delay, so it pulls the waiting batch forward to now while the
    // kind stays manual.
    EXPECT_EQ(due_in_ms(), 0u);
    EXPECT_EQ(pending_kind(), "manual");

    SyncScheduler watcher{clock, wait};
    watcher.request_sync(SyncTrigger::Watcher, 2s);
    // The later of the two limits wins: 2500 ms of settling outlasts the 2000 ms asked for, and
    // they are not added together.
    EXPECT_EQ(watcher.snapshot().pendingDueInMs, 2500u);
}

TEST_F(SchedulerTest, CallersOfOneBatchShareItsOutcome) {
    auto first = scheduler.request_sync_with_reply(SyncTrigger::Manual);
    auto second = scheduler.request_sync_with_reply(SyncTrigger::Manual);
    EXPECT_EQ(scheduler.snapshot().pendingWaiting, 2u);

    auto job = scheduler.wait_next_job();
    ASSERT_TRUE(std::holds_alternative<RunBatch>(job));
    auto& batch = std::get<RunBatch>(job);
    EXPECT_EQ(batch.kind, SyncTrigger::Manual);
    ASSERT_EQ(batch.replies.size(), 2u);

    // A request made while this batch runs waits for the next one.
    auto later = scheduler.request_sync_with_reply(SyncTrigger::Manual);
    // Taking the job removed the batch and its two replies from the scheduler, so the count starts
    // again at one.
    EXPECT_EQ(scheduler.snapshot().pendingWaiting, 1u);

    SyncReport report;
    report.scanned = 3;
    // Sending consumes the sender, hence the move; a reply can be answered once.
    for (auto& reply : batch.replies) std::move(reply).send(report);
    EXPECT_EQ(first.receive(), SyncOutcome{report});
    EXPECT_EQ(second.receive(), SyncOutcome{report});
    // Its sender still sits in the scheduler's pending batch, so this caller keeps waiting.
    EXPECT_FALSE(later.is_closed());
}

TEST_F(SchedulerTest, DroppedBatchClosesItsReplies) {
    auto receiver = scheduler.request_sync_with_reply(SyncTrigger::Auto);
    { auto job = scheduler.wait_next_job(); }
    // The job was destroyed at the end of its block together with the sender it held, so the
    // caller gets an empty result instead of waiting forever.
    EXPECT_TRUE(receiver.is_closed());
    EXPECT_FALSE(receiver.receive().has_value());
}

TEST_F(SchedulerTest, ThrottledPollsAtMostEveryFiveSeconds) {
    scheduler.poll_changes_now(true);
    ASSERT_EQ(scheduler.snapshot().nextChangePollInMs, 0u);
    scheduler.set_next_change_poll(30s);

    clock.advance(4900ms);
    scheduler.poll_changes_now(true);
    // Just 4.9 s have passed since the first throttled poll, so the request is ignored and 30000 -
    // 4900 ms remain.
    EXPECT_EQ(scheduler.snapshot().nextChangePollInMs, 25100u);

    // The unthrottled form neither waits for the throttle nor restarts it.
    scheduler.poll_changes_now(false);
    EXPECT_EQ(scheduler.snapshot().nextChangePollInMs, 0u);
    // Moves the poll away again, so that the zero below can come from the last throttled request
    // alone.
    scheduler.set_next_change_poll(30s);

    clock.advance(100ms);
    scheduler.poll_changes_now(true);
    // It is now 5 s since the first throttled poll. Had the unthrottled one restarted the
    // throttle, just 100 ms would have counted and this request would be ignored.
    EXPECT_EQ(scheduler.snapshot().nextChangePollInMs, 0u);
}

TEST_F(SchedulerTest, WriteRetryKeepsTheEarlierTimeOrClears) {
    scheduler.set_write_retry(1s);
    scheduler.set_write_retry(2s);
    EXPECT_EQ(scheduler.snapshot().nextWriteRetryInMs, 1000u);
    clock.advance(1500ms);
    // The retry is already 500 ms overdue here; clearing removes it all the same.
    scheduler.set_write_retry(std::nullopt);
    EXPECT_EQ(scheduler.snapshot().nextWriteRetryInMs, std::nullopt);
}

TEST_F(SchedulerTest, DueJobsComeBatchThenRetryThenPoll) {
    scheduler.poll_changes_now(false);
    scheduler.set_write_retry(0s);
    // The three jobs are made due in the reverse of the expected order, so the order they come out
    // in cannot be that of arrival.
    scheduler.request_sync(SyncTrigger::Auto);
    EXPECT_TRUE(std::holds_alternative<RunBatch>(scheduler.wait_next_job()));
    EXPECT_TRUE(std::holds_alternative<RetryWrites>(scheduler.wait_next_job()));
    EXPECT_TRUE(std::holds_alternative<PollChanges>(scheduler.wait_next_job()));
    EXPECT_TRUE(wait.waits.empty());
}

TEST_F(SchedulerTest, WaitsForTheEarliestDueTimeAndAtMostSixtySeconds) {
    EXPECT_TRUE(std::holds_alternative<NothingDue>(scheduler.wait_next_job()));
    EXPECT_EQ(wait.waits.back(), 60s);

    // Due in 90 s, beyond the 60 s limit, so the worker wakes with nothing to do and 30 s still to
    // go.
    scheduler.set_next_change_poll(90s);
    EXPECT_TRUE(std::holds_alternative<NothingDue>(scheduler.wait_next_job()));
    EXPECT_EQ(wait.waits.back(), 60s);

    scheduler.set_write_retry(7s);
    // The wait runs out exactly at the retry time, which is then due.
    EXPECT_TRUE(std::holds_alternative<RetryWrites>(scheduler.wait_next_job()));
    EXPECT_EQ(wait.waits.back(), 7s);
}

TEST_F(SchedulerTest, SnapshotOfAnOverdueBatchShowsZero) {
    scheduler.request_sync(SyncTrigger::Watcher);
    clock.advance(1h);
    auto const snap = scheduler.snapshot();
    EXPECT_EQ(snap.pendingKind, "watcher");
    // An overdue time is clamped to zero, as an unsigned count cannot go below it.
    EXPECT_EQ(snap.pendingDueInMs, 0u);
    EXPECT_EQ(snap.pendingWaiting, 0u);
    EXPECT_EQ(snap.nextChangePollInMs, std::nullopt);
}

TEST(SchedulerWakeUp, ARequestWakesTheWaitingWorker) {
    test::ManualClock clock;  // frozen: only the request can end the wait early
    SyncScheduler scheduler{clock, condition_variable_wait()};
    SchedulerJob job;
    std::thread worker([&] { job = scheduler.wait_next_job(); });
    // The request may come before or during the wait; either way the worker takes it.
    scheduler.request_sync(SyncTrigger::Tray);
    // The join must come before job is read, because the worker writes it without a lock.
    worker.join();
    ASSERT_TRUE(std::holds_alternative<RunBatch>(job));
    EXPECT_EQ(std::get<RunBatch>(job).kind, SyncTrigger::Tray);
}

}  // namespace
}  // namespace zvn
