#pragma once

// The heart of the graphics engine: once per run it compares what the state remembers, what the
// folder holds and what the library holds, settles every graphic with one action and rebuilds the
// state's lists. Four passes, in order:
//   1. tracked graphics whose file is here: keep, upload a change here (PUT), take the library's
//      change, archive the file of a graphic deleted in the library, or keep both versions;
//   2. tracked graphics whose file is gone: report a move made here (PATCH), or remember the
//      graphic as deleted on this computer;
//   3. local files nothing accounts for: keep them held, adopt an identical library graphic, or
//      upload them as new graphics (POST);
//   4. library graphics nothing here stands for: download them.
// A tracked file that is still there but was not hashed (too large, empty mid-save, unreadable)
// is carried over unchanged: it is neither deleted here nor uploaded again.
//
// The run ends early, keeping every entry of the state that it had not settled yet, when the
// service is busy, after three transient failures in a row, or on an error the cycle must see.

#include <expected>
#include <set>
#include <string>
#include <vector>

#include "adapters/sync_engines.h"
#include "graphics/graphics_run.h"
#include "graphics/graphics_scan.h"
#include "graphics/graphics_state.h"

namespace zvn {

struct ReconcileInput {
    GraphicsScan const& scan;
    std::vector<RemoteGraphic> const& library;  // the whole listing, in listing order
    std::set<Uuid> const& skipped;              // not to be brought to this computer
    ProgressReporter const& progress;
};

// The library's graphics that this computer skips, for the Graphics view: those skipped before the
// run and those the run found deleted here, named as the listing names them now.
[[nodiscard]] std::vector<SkippedGraphic> skipped_graphics(std::vector<RemoteGraphic> const& library,
                                                           std::set<Uuid> const& skipped,
                                                           std::vector<Uuid> const& deleted_here);

// Changes `state` in place: its `items` and `held` are rebuilt, also when the run ends early.
[[nodiscard]] std::expected<void, RunEnd> reconcile_graphics_folder(GraphicsRun& run, GraphicsState& state,
                                                                   ReconcileInput const& input);

}  // namespace zvn
