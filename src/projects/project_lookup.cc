/*
 * Puts the tracked projects into the order of the service's list, and turns one project id into
 * the path of its folder.
 */
#include "projects/project_lookup.h"

#include <algorithm>
#include <limits>

namespace zvn {

void sort_tracked_projects(std::vector<TrackedProject>& tracked, std::vector<RemoteProject> const& listed) {
    auto const position = [&listed](TrackedProject const& project) {
        auto const found = std::ranges::find(listed, project.id, &RemoteProject::id);
        // The largest size_t exceeds any real index, so a project missing from the list sorts
        // last.
        return found == listed.end() ? std::numeric_limits<std::size_t>::max()
                                     : static_cast<std::size_t>(found - listed.begin());
    };
    std::ranges::stable_sort(tracked, {}, position);
}

std::expected<std::filesystem::path, std::string> project_folder_for_command(
    std::filesystem::path const& projects_folder, Uuid const& id) {
    auto state = load_projects_state();
    if (!state) return std::unexpected(std::move(state.error()));
    auto const found = std::ranges::find(state->projects, id, &TrackedProject::id);
    // The name comes from an editable file: joining ".." would climb out, and an absolute name
    // would replace projects_folder altogether.
    if (found == state->projects.end() || !is_plain_folder_name(found->folder))
        return std::unexpected(std::string{"That project is not on this computer."});
    return projects_folder / found->folder;
}

}  // namespace zvn
