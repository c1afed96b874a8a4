#pragma once

// One pass of the saved-project downloads: the service's saved projects become one folder each
// in the projects folder, with a shortcut to the project's page, its design files and its
// ready-to-run files per machine. Download only: a file that arrived is never fetched again,
// nothing in a project folder is deleted, and the folder of a project the service no longer
// lists moves to "Removed projects". Runs on the sync worker; passes never overlap.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "adapters/projects_outcome.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "client/service_error.h"
#include "platform/file_ops.h"

namespace zvn {

class ApiClient;

// Called before each listed file with (done, total).
using ProjectsProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// What the pass works through besides the service; tests make a write wait or fail.
struct ProjectsPassServices {
    FileOps& files = posix_file_ops();
    Clock const& clock = system_clock();
};

// The pass's outcome, or the error that ended it early without saving projects-state.json: the
// list's own failure, an unreadable or unsavable state, or a file's download answered with a
// rejected credential or "sync_paused" by the service itself.
[[nodiscard]] std::expected<ProjectsOutcome, ServiceError> sync_saved_projects(
    ApiClient& client, Uuid const& device_id, std::string const& server_url,
    std::filesystem::path const& projects_folder, ProjectsProgress const& progress,
    ProjectsPassServices services = {});

}  // namespace zvn
