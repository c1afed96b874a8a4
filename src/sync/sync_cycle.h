#pragma once

// One sync cycle around one sync run: only one piece of sync work touches the user's files at a
// time (`sync_running`), the page hears of the start and the end, a sync the user asked for
// clears the automatic back-off, and a failed run becomes back-off state in config.json: a
// growing delay with jitter, a 15-minute pause when the service paused this computer, or a
// disconnection when the service rejected the device credential.

#include "adapters/sync_events.h"
#include "adapters/sync_outcome.h"
#include "client/service_error.h"
#include "scheduler/sync_trigger.h"
#include "sync/sync_services.h"

namespace zvn {

// Runs on the sync worker thread only.
[[nodiscard]] SyncOutcome run_sync_cycle(SyncServices const& services, SyncTrigger trigger,
                                         SyncEventCallback const& on_event);

}  // namespace zvn
