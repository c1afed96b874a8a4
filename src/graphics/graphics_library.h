#pragma once

// One run of the two-way sync between the graphics folder and the online Graphics Library, the
// graphics step of every sync cycle: read the whole library listing, make sure the folder exists,
// prune the archive, load the state, scan the folder, reconcile, save the state.
//
// Nothing is archived, deleted or saved on the strength of an incomplete listing: every failure to
// read the whole library ends the run before the state is loaded.

#include <expected>
#include <optional>
#include <set>
#include <vector>

#include "adapters/graphics_outcome.h"
#include "adapters/sync_engines.h"
#include "base/clock.h"
#include "client/graphics_records.h"
#include "client/service_error.h"
#include "platform/file_ops.h"

namespace zvn {

class ApiClient;

// What a run needs besides the cycle's inputs: the clock that stamps errors and archived names,
// the worker's sleep for the pauses between tries of a changing listing, and the file layer.
struct GraphicsSyncDeps {
    Clock const& clock;
    WorkerSleep sleep;
    FileOps& files;
};

// A graphics folder that is not the one the state's graphics were synced in (a pulled drive's
// mount point, a folder replaced, put back from a copy or made again) keeps what the state knew:
// its files are reconciled with it, and none missing from it is taken as deleted here. Holding
// none of the tracked graphics, it is taken as the synced folder only when the user asked for the
// run; otherwise nothing is done in it and the user is told.
[[nodiscard]] std::expected<GraphicsOutcome, ServiceError> sync_graphics_library(
    ApiClient& client, Uuid const& device_id, std::set<Uuid> const& skipped, RunOrigin origin,
    ProgressReporter const& progress, GraphicsSyncDeps const& deps);

// The graphics engine of a sync run on these dependencies.
[[nodiscard]] GraphicsEngine graphics_library_engine(GraphicsSyncDeps deps);

}  // namespace zvn
