#pragma once

// "sync_now": posts a "manual" request with a one-slot reply channel and waits, without a time
// limit, for the one cycle that runs for it. The worker, not the command, tells the page about the
// cycle, so the command emits nothing.

#include <functional>
#include <optional>

#include "adapters/sync_outcome.h"
#include "shell/page_bridge.h"

namespace zvn {

// What arrived on the reply channel: the cycle's outcome, or nothing when the channel closed
// unanswered (the worker is gone). Answers the report (also one with `alreadyRunning`, which the
// page shows as "A sync is already running."), the error's message, or "The sync worker stopped.".
[[nodiscard]] CommandAnswer sync_now_answer(std::optional<SyncOutcome> const& outcome);

// `wait_for_sync` places the "manual" request and waits for its answer.
[[nodiscard]] CommandAnswer sync_now_command(std::function<std::optional<SyncOutcome>()> const& wait_for_sync);

}  // namespace zvn
