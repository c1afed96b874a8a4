/*
 * Thins out progress reports by holding back the newest one until a later call forwards it or
 * replaces it; there is no timer.
 */
#include "sync/paced_events.h"

#include <utility>

namespace zvn {

PacedSyncEvents::PacedSyncEvents(Clock const& clock, std::chrono::nanoseconds interval, SyncEventCallback forward)
    : clock_(clock), interval_(interval), forward_(std::move(forward)) {}

void PacedSyncEvents::operator()(SyncEvent const& event) {
    auto const* progress = std::get_if<SyncProgress>(&event);
    if (progress == nullptr) {
        pass_on_held();
        // Must follow the held report, which sets the phase again; a new run's first report then
        // goes at once.
        if (std::holds_alternative<SyncStarted>(event)) phase_.reset();
        forward_(event);
        return;
    }
    if (phase_ != progress->phase) {
        pass_on_held();
        pass_on(*progress);
        return;
    }
    // With a 100 ms interval, a report 40 ms after the last is held, one at 100 ms passes.
    if (clock_.now_monotonic() - passed_at_ >= interval_) {
        held_.reset();  // this one is newer
        pass_on(*progress);
        return;
    }
    held_ = *progress;
}

void PacedSyncEvents::pass_on(SyncProgress const& progress) {
    phase_ = progress.phase;
    passed_at_ = clock_.now_monotonic();
    forward_(progress);
}

void PacedSyncEvents::pass_on_held() {
    if (!held_) return;
    auto held = std::move(*held_);
    held_.reset();
    pass_on(held);
}

}  // namespace zvn
