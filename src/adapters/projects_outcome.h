#pragma once

// What one pass of the saved-project downloads hands back to the sync run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/entitlements.h"
#include "client/service_error.h"

namespace zvn {

struct ProjectsOutcome {
    std::optional<std::uint64_t> projectCount;
    std::vector<FontError> errors;  // in the order the problems occurred
    std::optional<std::string> summary;
    std::uint64_t downloaded = 0;  // files written into project folders
    std::uint64_t removed = 0;     // projects the service no longer lists
    // Every listed project and file was gone over (or the feature is not offered).
    bool complete = false;
    // The step failed as a whole (not "not offered"): counted toward the run's back-off.
    std::optional<ServiceError> failure;
};

}  // namespace zvn
