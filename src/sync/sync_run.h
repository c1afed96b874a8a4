#pragma once

// One sync run for a connected computer: the font pass (uploads of the chosen local fonts, the
// online catalog, installs and removals of managed fonts), the graphics step, the saved-projects
// step, the final scan of the user font folder, the device check-in, and the recording of the
// run in config.json.

#include <expected>
#include <string>

#include "adapters/sync_events.h"
#include "adapters/sync_outcome.h"
#include "config/app_config.h"
#include "scheduler/sync_trigger.h"
#include "sync/sync_services.h"
#include "sync/sync_steps.h"

namespace zvn {

// Runs on the sync worker inside a cycle; on success the run is recorded in config.json. A font
// catalog that keeps changing ends the run early as a success that records nothing but the
// uploads.
[[nodiscard]] SyncOutcome run_sync(SyncServices const& services, AppConfig const& config,
                                   std::string const& credential, SyncTrigger trigger,
                                   SyncEventCallback const& on_event);

}  // namespace zvn
