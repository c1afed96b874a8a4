#pragma once

// Events from the sync side to the page.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "adapters/sync_outcome.h"
#include "adapters/sync_results.h"
#include "platform/app_handle.h"
#include "scheduler/sync_trigger.h"

namespace zvn {

// What a sync cycle reports, one value at a time, in order: Started first, Finished last.
struct SyncStarted {
    SyncTrigger trigger = SyncTrigger::Auto;
};
struct SyncProgress {
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
struct SyncFont {
    SyncFontPayload payload;
};
struct SyncFinished {
    SyncOutcome outcome;
};
using SyncEvent = std::variant<SyncStarted, SyncProgress, SyncFont, SyncFinished>;

using SyncEventCallback = std::function<void(SyncEvent const&)>;

// Tells the page to read its state again ("state-changed", no data), then refreshes the tray
// texts. A failed emit is dropped: the tray still follows, and the page catches up on its next
// read.
void emit_state_changed(AppHandle& app);

// The sync cycle's event callback: the page event of each report ("sync-started",
// "sync-progress", "sync-font", "sync-finished"), the start and end of the cycle in the log, and
// after the start and the end "state-changed" with a tray refresh. Never fails.
void forward_sync_event(AppHandle& app, SyncEvent const& event);

}  // namespace zvn
