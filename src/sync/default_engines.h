#pragma once

// The engines the program runs with, put together above the engines: the interface they
// implement sits below them, in adapters/.

#include "adapters/sync_engines.h"

namespace zvn {

// The program's engines, working on this computer's folders with the system clock.
[[nodiscard]] SyncEngines default_sync_engines();

}  // namespace zvn
