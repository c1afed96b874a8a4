/*
 * Answers the page's project commands: listing from the saved state, opening the projects folder,
 * one project or the archive, and switching project sync. Folder opening ends in
 * create_and_open_folder, with the target and its mode settled beforehand. Switching saves first,
 * then announces, then asks for a sync when turned on.
 */
#include "commands/project_commands.h"

#include "adapters/sync_events.h"
#include "config/config_store.h"
#include "config/folders.h"
#include "projects/project_folders.h"
#include "projects/project_lookup.h"
#include "projects/projects_state.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// The projects folder is the user's own; the archive lies in the data folder, which nobody else
// may read.
constexpr mode_t ProjectsFolderMode = 0777;
constexpr mode_t ProjectArchiveMode = 0700;

}  // namespace

CommandAnswer list_projects_command() {
    auto state = load_projects_state();
    // A state that cannot be loaded shows as an empty list instead of an error.
    if (!state) return std::string{"[]"};
    return project_list_json(*state);
}

CommandAnswer open_projects_folder_command(std::optional<std::string> const& id, PathOpener const& open) {
    auto folder = projects_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    fs::path target = *folder;
    if (id) {
        auto const uuid = parse_uuid(*id);
        // Text that is no UUID cannot name a project, so it gets a plain sentence instead of the
        // parser's error.
        if (!uuid) return std::unexpected(std::string{"That project is not on this computer."});
        auto found = project_folder_for_command(*folder, *uuid);
        if (!found) return std::unexpected(std::move(found.error()));
        // From here the target is one project's folder; without an id it stays the projects
        // folder.
        target = std::move(*found);
    }
    return create_and_open_folder(target, ProjectsFolderMode, "Could not create the projects folder: {}",
                                  "Could not open the folder: {}", open);
}

CommandAnswer open_removed_projects_command(PathOpener const& open) {
    auto data = app_data_dir();
    if (!data) return std::unexpected(std::move(data.error()));
    return create_and_open_folder(*data / RemovedProjectsFolderName, ProjectArchiveMode,
                                  "Could not create the Removed projects folder: {}",
                                  "Could not open the Removed projects folder: {}", open);
}

CommandAnswer set_projects_sync_command(bool enabled, AppHandle& app, std::function<void()> const& request_manual_sync) {
    // Changes this one field of the configuration that update_config hands over.
    auto saved = update_config([enabled](AppConfig& config) { config.syncProjects = enabled; });
    if (!saved) return std::unexpected(std::move(saved.error()));
    emit_state_changed(app);
    if (enabled) request_manual_sync();
    return std::string{enabled ? "true" : "false"};
}

}  // namespace zvn
