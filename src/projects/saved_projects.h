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
#include "adapters/sync_engines.h"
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
    // Runs once the projects folder is opened and judged: tests pull a drive here.
    std::function<void()> opened = {};
};

// The pass's outcome, or the error that ended it early without its final save of
// projects-state.json: the list's own failure, an unreadable or unsavable state, the projects
// folder's path leading elsewhere before anything was archived, or a file's download answered
// with a rejected credential or "sync_paused" by the service itself. The pass saves the state as
// it goes while it places files.
//
// A folder at the projects folder's path that is not the one synced before and holds none of the
// tracked files is left alone unless the user asked for this sync (Sync now): then it is
// taken as the synced folder and the tracked files come down into it.
[[nodiscard]] std::expected<ProjectsOutcome, ServiceError> sync_saved_projects(
    ApiClient& client, Uuid const& device_id, std::string const& server_url,
    std::filesystem::path const& projects_folder, ProjectsProgress const& progress,
    ProjectsPassServices services = {}, RunOrigin origin = RunOrigin::Automatic);

}  // namespace zvn
