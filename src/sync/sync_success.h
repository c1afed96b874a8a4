#pragma once

// What the end of a successful sync run stores in config.json: the state of the online font
// catalog, the plan, what the graphics and saved-project steps learnt, the cleared back-off, and
// the change-feed cursor when the run saw every change up to it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "adapters/graphics_outcome.h"
#include "adapters/projects_outcome.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "client/catalog_records.h"
#include "client/entitlements.h"

namespace zvn {

struct SyncSuccess {
    FontEntitlements entitlements;       // as the catalog pages of this run reported them
    std::optional<std::string> summary;  // the run's step failures; none when all went well
    Uuid deviceId;                       // the device the run started with
    std::vector<RemoteFont> catalog;     // the whole online font catalog, in page order
    std::optional<GraphicsOutcome> graphics;  // none when the graphics step did not run
    std::optional<ProjectsOutcome> projects;  // none when the saved-projects step did not run
    std::optional<std::string> startCursor;   // pendingChangeCursor when the run started
    // A step failed as a whole: automatic syncs wait as after a failed run, with these values
    // of `syncFailures` and the wait until `nextRetryAt`, instead of resuming at once.
    struct Backoff {
        std::uint32_t syncFailures = 0;
        std::chrono::nanoseconds delay{0};
    };
    std::optional<Backoff> backoff;
};

// One update_config cycle. A computer disconnected or paired anew during the run (another
// deviceId, or none) is left untouched, and the call still succeeds.
[[nodiscard]] std::expected<void, std::string> record_sync_success(SyncSuccess const& run, UtcTime now);

}  // namespace zvn
