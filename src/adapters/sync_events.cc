/*
 * Turns the reports of a sync cycle into page events, log lines and tray refreshes.
 * forward_sync_event picks the branch by the variant's type; each payload becomes compact JSON
 * through to_json and emit. Start and finish also go through emit_state_changed, while progress
 * and font reports send only their own event.
 */
#include "adapters/sync_events.h"

#include <nlohmann/json.hpp>

#include "base/json_io.h"
#include "logging/logging.h"

namespace zvn {
namespace {

constexpr std::string_view LogTarget = "zvn_desktop_lib::app";

void emit(AppHandle& app, std::string_view event, nlohmann::ordered_json const& payload) {
    (void)app.emit_event(event, json::write_compact(payload));
}

// Fills either the report or the error, never both; to_json writes the other as null.
void finished(AppHandle& app, SyncOutcome const& outcome) {
    SyncFinishedPayload payload;
    if (outcome) {
        auto const& r = *outcome;
        log_info(LogTarget, "Sync finished: scanned {}, uploaded {}, installed {}, removed {}, failed {}, waiting {}.",
                 r.scanned, r.uploaded, r.installed, r.removed, r.failed, r.waiting);
        payload.report = r;
    } else {
        log_warn(LogTarget, "Sync failed: {}", outcome.error().message);
        payload.error = outcome.error().message;
    }
    emit(app, "sync-finished", to_json(payload));
}

}  // namespace

// The payload is the JSON text null, passed directly since there is nothing to serialize.
void emit_state_changed(AppHandle& app) {
    (void)app.emit_event("state-changed", "null");
    app.refresh_tray();
}

void forward_sync_event(AppHandle& app, SyncEvent const& event) {
    if (auto const* started = std::get_if<SyncStarted>(&event)) {
        auto const name = std::string(sync_trigger_name(started->trigger));
        log_info(LogTarget, "Sync started ({}).", name);
        emit(app, "sync-started", to_json(SyncStartedPayload{name}));
        emit_state_changed(app);
    } else if (auto const* progress = std::get_if<SyncProgress>(&event)) {
        emit(app, "sync-progress", to_json(SyncProgressPayload{progress->phase, progress->done, progress->total}));
    } else if (auto const* font = std::get_if<SyncFont>(&event)) {
        emit(app, "sync-font", to_json(font->payload));
    } else if (auto const* end = std::get_if<SyncFinished>(&event)) {
        // The result goes out before state-changed, so the two events are emitted in that order.
        finished(app, end->outcome);
        emit_state_changed(app);
    }
}

}  // namespace zvn
