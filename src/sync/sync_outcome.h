#pragma once

#include <expected>

#include "client/service_error.h"
#include "sync/sync_results.h"

namespace zvn {

// The answer of one sync cycle: its report, or the error that ended it.
using SyncOutcome = std::expected<SyncReport, ServiceError>;

}  // namespace zvn
