#include "sync/sync_worker.h"

#include <algorithm>
#include <chrono>

#include "adapters/sync_events.h"
#include "adapters/sync_flags.h"
#include "config/config_store.h"
#include "deferred/pending_writes.h"
#include "deferred/replace.h"
#include "logging/logging.h"
#include "platform/heap_release.h"
#include "platform/folder_journal.h"
#include "sync/adapter_registry.h"
#include "sync/change_feed.h"
#include "sync/paced_events.h"
#include "sync/sync_cycle.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view WorkerTarget = "zvn_desktop_lib::sync";
// The tick runs at most once a minute; the scheduler's longest wait makes it at least about that.
constexpr auto TickInterval = 60s;
// A wall clock this far ahead of the monotonic one since the last pass (a suspended laptop, a
// corrected clock) means the change feed may have news: poll at once.
constexpr auto ClockJumpAllowance = 90s;
// How long the worker rests after a run before it gives the run's free memory back: longer than
// the file watcher's settling time and the gaps between the cycles of a user at work, so that
// runs in a row keep their pages; the worker wakes at least once a minute to look.
constexpr auto HeapRest = 30s;
// Somebody else holds the files: try again shortly.
constexpr auto BusyRetry = 2s;
// When pending-writes.json cannot be read, its writes are not forgotten: look again after the
// longest retry delay of a waiting write.
constexpr auto UnreadableWritesRetry = 120s;
// Automatic syncs while the change feed tells of remote changes, and while it cannot.
constexpr auto IntervalWithFeed = 60min;
constexpr auto IntervalWithoutFeed = 15min;

// The retry time of waiting writes follows pending-writes.json: its earliest attempt, or none.
void reschedule_write_retry(SyncServices const& services) {
    auto const writes = load_pending_writes();
    if (!writes) {
        services.scheduler.set_write_retry(UnreadableWritesRetry);
        return;
    }
    if (writes->empty()) {
        services.scheduler.set_write_retry(std::nullopt);
        return;
    }
    auto const next = std::ranges::min_element(writes->begin(), writes->end(), {}, &PendingWrite::nextAttemptAt);
    auto const wait = next->nextAttemptAt - services.clock.now_utc();
    services.scheduler.set_write_retry(std::max<std::chrono::nanoseconds>(wait, 0ns));
}

bool may_run_automatically(SyncServices const& services) {
    auto const config = read_config();
    if (!config || !config->deviceId || !config->autoSync) return false;
    if (config->nextRetryAt && services.clock.now_utc() < *config->nextRetryAt) return false;
    return services.credentials.load_device_token().has_value();
}

}  // namespace

SyncWorker::SyncWorker(SyncServices services, std::function<void()> release_free_heap)
    : services_(std::move(services)), heap_(HeapRest, std::move(release_free_heap)) {}

void SyncWorker::start() {
    services_.scheduler.poll_changes_now(false);
    services_.scheduler.request_sync(SyncTrigger::Auto);
    // Waiting writes are retried at once; so is a file that cannot be read, whose writes would
    // otherwise wait unseen until the next start.
    if (auto const writes = load_pending_writes(); !writes || !writes->empty()) services_.scheduler.set_write_retry(0s);
    wall_ref_ = services_.clock.now_utc();
    mono_ref_ = services_.clock.now_monotonic();
    last_tick_.reset();
}

void SyncWorker::check_clocks() {
    auto const wall_elapsed = std::max<std::chrono::nanoseconds>(services_.clock.now_utc() - wall_ref_, 0ns);
    auto const mono_elapsed = services_.clock.now_monotonic() - mono_ref_;
    if (wall_elapsed > mono_elapsed + ClockJumpAllowance) services_.scheduler.poll_changes_now(false);
    wall_ref_ = services_.clock.now_utc();
    mono_ref_ = services_.clock.now_monotonic();
}

void SyncWorker::run_pass() {
    // The job is taken before the tick: at start-up the first pass runs the start-up cycle, and
    // an "auto" the tick requests forms the next batch.
    auto job = services_.scheduler.wait_next_job();
    check_clocks();
    auto const now = services_.clock.now_monotonic();
    if (!last_tick_ || now - *last_tick_ >= TickInterval) {
        periodic_sync_check(services_);
        last_tick_ = now;
    }
    if (auto* batch = std::get_if<RunBatch>(&job)) {
        run_scheduled_sync(services_, batch->kind, std::move(batch->replies));
        heap_.ran(services_.clock.now_monotonic());
        return;
    }
    if (std::holds_alternative<RetryWrites>(job)) {
        retry_deferred_writes(services_, {});
    } else if (std::holds_alternative<PollChanges>(job)) {
        auto const outcome = poll_changes(services_, feed_link_);
        services_.scheduler.set_next_change_poll(outcome.nextPollIn);
        if (outcome.requestSync) services_.scheduler.request_sync(SyncTrigger::Remote);
        if (outcome.stateChanged) emit_state_changed(*services_.app);
    }
    // What the last run kept for the next one (the walks, the listing, the check-in) stays
    // allocated; the rest goes back once the worker has rested, whatever job wakes it then.
    (void)heap_.look(services_.clock.now_monotonic());
}

void sync_worker_loop(SyncServices services) {
    SyncWorker worker(std::move(services));
    worker.start();
    for (;;) worker.run_pass();
}

void periodic_sync_check(SyncServices const& services) {
    services.app->refresh_tray();
    // The file watcher holding every root waits without a timer of its own: a root folder created
    // since, or one the settings added, is noticed here.
    (void)services.roots_look->ask_if_new(present_watch_roots(all_adapters()));
    auto const config = read_config();
    if (!config) return;
    auto const now = services.clock.now_utc();
    auto const credential = services.credentials.load_device_token();
    auto const interval = change_feed_available() ? IntervalWithFeed : IntervalWithoutFeed;
    if (!credential || !config->autoSync || !config->deviceId) return;

    bool due = false;
    if (config->nextRetryAt) {
        due = now >= *config->nextRetryAt;
    } else if (!config->lastSyncAt) {
        due = true;
    } else {
        // Truncated toward zero: a last sync in the future (a clock set back) requests nothing.
        due = std::chrono::duration_cast<std::chrono::minutes>(now - *config->lastSyncAt) >= interval;
    }
    if (!due) return;
    // The timer's sync walks the watched folders whatever the file watcher says: a second net
    // under it, for whatever change it cannot see.
    renew_generations();
    services.scheduler.request_sync(SyncTrigger::Auto);
}

void run_scheduled_sync(SyncServices const& services, SyncTrigger kind, std::vector<ReplySender> replies) {
    // Dropping an automatic batch closes its reply channels unanswered.
    if (is_automatic_trigger(kind) && !may_run_automatically(services)) return;

    PacedSyncEvents paced(services.clock, ProgressInterval,
                          [&](SyncEvent const& event) { forward_sync_event(*services.app, event); });
    auto const outcome = run_sync_cycle(services, kind, [&](SyncEvent const& event) { paced(event); });
    if (outcome && outcome->alreadyRunning) {
        // Not lost: the same kind comes back once the holder lets go (a "watcher" request keeps
        // its own 2.5 s settling time; the scheduler ignores the delay for it).
        services.scheduler.request_sync(kind, BusyRetry);
    }
    for (auto& reply : replies) std::move(reply).send(outcome);
    reschedule_write_retry(services);
}

void retry_deferred_writes(SyncServices const& services, std::set<std::filesystem::path> const& changed) {
    auto claim = SyncRunningClaim::try_take();
    if (!claim) {
        services.scheduler.set_write_retry(BusyRetry);
        return;
    }
    auto const result = retry_pending_writes(services.clock.now_utc(), changed, adapter_for_kind);
    claim->release();
    if (result) {
        if (!result->finished.empty() || !result->lost.empty()) emit_state_changed(*services.app);
        // A staged file vanished: the next sync downloads the content again.
        if (!result->lost.empty()) services.scheduler.request_sync(SyncTrigger::Auto);
    } else {
        log_warn(WorkerTarget, "Could not retry the waiting writes: {}", result.error());
    }
    reschedule_write_retry(services);
}

}  // namespace zvn
