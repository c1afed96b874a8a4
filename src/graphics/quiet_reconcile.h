#pragma once

// The last quiet reconciliation of the graphics folder: one that settled every graphic by keeping
// it as it stood (every tracked file found by the scan with the content both sides agreed on, under
// the library's name and collection, every other file held as before, nothing to download), so it
// asked the service nothing, touched no file, recorded nothing and left the state as it found it.
// Such a run depends on nothing but its inputs, so a run given the same inputs again would be
// quiet again; its progress is replayed instead of indexing thousands of graphics once more.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "adapters/sync_engines.h"
#include "base/uuid.h"
#include "graphics/graphics_listing.h"
#include "graphics/graphics_scan.h"
#include "graphics/graphics_state.h"

namespace zvn {

// Everything a reconciliation reads, besides the folder's files that it reads only when it acts.
struct ReconcileInputs {
    std::filesystem::path folder;
    std::shared_ptr<GraphicsState const> state;
    std::shared_ptr<GraphicsScan const> scan;
    GraphicsListing listing;
    std::set<Uuid> skipped;
};

// The progress a reconciliation reported, in order.
using ProgressSteps = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Reports the last quiet run's progress when `inputs` are the same as its inputs, and says so.
[[nodiscard]] bool replay_quiet_reconcile(ReconcileInputs const& inputs, ProgressReporter const& progress);

// After a reconciliation of `inputs`: remembers them when it was quiet, else forgets the last one.
void remember_reconcile(ReconcileInputs inputs, bool quiet, ProgressSteps steps);

// Forgets the last quiet run, as a start of the program does.
void forget_quiet_reconcile();

}  // namespace zvn
