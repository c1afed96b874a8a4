#pragma once

// The page's saved-project commands: "list_projects", "open_projects_folder",
// "open_removed_projects" and "set_projects_sync". They read the projects state, create a folder
// that is missing and hand folders to the desktop's opener; they never download, move or delete
// a project file, and the only setting they change is syncProjects.

#include <functional>
#include <optional>
#include <string>

#include "commands/folder_commands.h"
#include "shell/page_bridge.h"

namespace zvn {

class AppHandle;

// The tracked projects as ProjectListItem records, in the state's order; an unreadable state
// lists nothing rather than failing.
[[nodiscard]] CommandAnswer list_projects_command();

// The projects folder (`id` none) or one project's folder, created when missing, then opened.
// Errors: "The home folder is unavailable.", the state's load text, "That project is not on this
// computer.", "Could not create the projects folder: {}", "Could not open the folder: {}".
[[nodiscard]] CommandAnswer open_projects_folder_command(std::optional<std::string> const& id, PathOpener const& open);

// "Removed projects" in the data folder, created when missing, then opened.
[[nodiscard]] CommandAnswer open_removed_projects_command(PathOpener const& open);

// Stores syncProjects, then "state-changed" and, when switched on, `request_manual_sync`.
[[nodiscard]] CommandAnswer set_projects_sync_command(bool enabled, AppHandle& app,
                                                      std::function<void()> const& request_manual_sync);

}  // namespace zvn
