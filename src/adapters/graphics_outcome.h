#pragma once

// What one run of the graphics library sync hands back to the sync run: the counters shown to
// the page (`GraphicsReport`) and what the end of a successful sync stores in config.json.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/uuid.h"
#include "client/entitlements.h"
#include "client/service_error.h"

namespace zvn {

struct GraphicsReport {
    std::uint64_t uploaded = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t updated = 0;
    std::uint64_t moved = 0;
    std::uint64_t removed = 0;
    std::uint64_t failed = 0;

    friend bool operator==(GraphicsReport const&, GraphicsReport const&) = default;
};

struct GraphicsOutcome {
    std::optional<std::uint64_t> remoteGraphicCount;  // absent when the library kept changing
    std::vector<FontError> errors;
    std::vector<Uuid> deletedHere;  // graphics deleted on this computer: skipped from now on
    std::optional<std::string> summary;
    GraphicsReport report;
    std::optional<std::set<Uuid>> libraryIds;  // absent is "unknown", not "empty"
    // A whole view of the library (or the feature is not offered); false when the run stopped
    // early or failed, which keeps the change-feed cursor from moving past unseen changes.
    bool complete = false;
    // The step failed as a whole, for a reason other than the feature not being offered: the
    // run counts it toward its back-off, so that the resync the change feed then asks for does
    // not start the same failure again at once.
    std::optional<ServiceError> failure;
};

// The six counters in order, for the `graphics` key of the sync report.
[[nodiscard]] nlohmann::ordered_json to_json(GraphicsReport const& report);

}  // namespace zvn
