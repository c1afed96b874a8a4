#pragma once

#include <expected>

#include "adapters/sync_results.h"
#include "client/service_error.h"

namespace zvn {

// The answer of one sync cycle: its report, or the error that ended it.
using SyncOutcome = std::expected<SyncReport, ServiceError>;

}  // namespace zvn
