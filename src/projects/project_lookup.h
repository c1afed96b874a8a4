#pragma once

// The order of the tracked projects (the service's, so that the state file and the page's list
// read as the service lists them) and the folder of one tracked project for the page.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "client/projects_records.h"
#include "projects/projects_state.h"

namespace zvn {

// Stable sort by the position of each project's id in `listed`; projects the service no longer
// lists (their folder could not be archived) go last, keeping their order among themselves.
void sort_tracked_projects(std::vector<TrackedProject>& tracked, std::vector<RemoteProject> const& listed);

// The projects folder joined with the tracked project's folder; whether it exists is not asked.
// Errors: the state's load text, or "That project is not on this computer." (also for a folder
// name in the state that is not one plain name).
[[nodiscard]] std::expected<std::filesystem::path, std::string> project_folder_for_command(
    std::filesystem::path const& projects_folder, Uuid const& id);

}  // namespace zvn
