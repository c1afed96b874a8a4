/*
 * Opens the projects folder and judges the opened folder itself, not its path, against the
 * recorded state. find_projects_root opens or makes it and takes the verdict from standing_of,
 * which compares identities first and looks for tracked files only when they differ. That search
 * goes through presence_below, which steps down one descriptor at a time. still_at later compares
 * the held folder with whatever the path leads to by then.
 */
#include "projects/projects_folder.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace zvn {
namespace {

namespace fs = std::filesystem;

bool is_step_down(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// Opening a link as a folder without following it fails as "not a folder".
bool is_link_at(int dir, std::string const& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Errors other than "not found" stay Unknown, so a folder that cannot be read is not taken for one
// whose files are gone.
Presence presence_of_error(int error) { return is_not_found_error(error) ? Presence::Gone : Presence::Unknown; }

bool holds_tracked_file(OpenFolder const& root, ProjectsState const& state) {
    for (auto const& project : state.projects) {
        if (!is_plain_folder_name(project.folder)) continue;
        // One file that is surely there is enough; Unknown does not count as a match.
        for (auto const& file : project.files)
            if (presence_below(root, project.folder + "/" + file.path) == Presence::Here) return true;
    }
    return false;
}

FolderStanding standing_of(OpenFolder const& folder, ProjectsState const& state, bool user_requested) {
    auto const identity = folder.identity();
    // With no recorded identity, or none to be had from the folder, nothing shows that it is a
    // different one, so it passes as Synced.
    if (!state.folderIdentity || !identity || same_folder(*state.folderIdentity, *identity))
        return FolderStanding::Synced;
    // The search on disk comes last: it runs only when the state tracks files and the user did not
    // ask for the sync.
    if (!tracks_files(state) || user_requested || holds_tracked_file(folder, state)) return FolderStanding::Taken;
    return FolderStanding::LeftAlone;
}

}  // namespace

bool tracks_files(ProjectsState const& state) {
    return std::ranges::any_of(state.projects, [](TrackedProject const& project) { return !project.files.empty(); });
}

std::expected<ProjectsRoot, std::string> find_projects_root(fs::path const& path, ProjectsState const& state,
                                                            bool make, bool user_requested, FileOps& files) {
    auto opened = open_folder(path);
    if (!opened && is_not_found_error(opened.error().code)) {
        // A folder that is not there holds none of the tracked files.
        bool const other = state.folderIdentity && tracks_files(state);
        if (other && !user_requested) return ProjectsRoot{std::nullopt, FolderStanding::LeftAlone};
        // `other` can hold here only for a sync the user asked for, since the line above returned
        // otherwise.
        if (!make) return ProjectsRoot{std::nullopt, other ? FolderStanding::Taken : FolderStanding::Synced};
        if (auto made = files.create_directories(path, 0777); !made)
            return std::unexpected(fmt::format("Could not create {}: {}", path.string(), made.error().text()));
        opened = open_folder(path);
    }
    if (!opened) return std::unexpected(fmt::format("Could not open {}: {}", path.string(), opened.error().text()));
    // Judged before the folder is moved into the result. A folder just made in place of a recorded
    // one has a new identity and comes out as Taken.
    auto const standing = standing_of(*opened, state, user_requested);
    return ProjectsRoot{std::move(*opened), standing};
}

bool still_at(fs::path const& path, OpenFolder const& folder) {
    auto const there = folder_identity_of(path);
    auto const held = folder.identity();
    return there && held && *there == *held;
}

Presence presence_below(OpenFolder const& folder, std::string_view relative) {
    auto const slash = relative.rfind('/');
    std::string const name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    // A path ending in "/" leaves an empty name and is Unknown.
    if (!is_step_down(name)) return Presence::Unknown;
    std::optional<OpenFolder> below;
    if (slash != std::string_view::npos) {
        // Each folder on the way from its parent, never through a link.
        int parent = folder.fd();
        // For "Ready to run/Laser/plan.svg" the last slash is at 18: the steps are "Ready to run"
        // (0 to 12) and "Laser" (13 to 18), then start is 19 and the loop ends.
        for (std::size_t start = 0; start <= slash;) {
            auto const end = relative.find('/', start);
            std::string const step(relative.substr(start, end - start));
            if (!is_step_down(step)) return Presence::Unknown;
            int const child = ::openat(parent, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                // Kept before is_link_at makes a system call of its own, which may overwrite
                // errno.
                int const error = errno;
                return error == ENOTDIR && is_link_at(parent, step) ? Presence::Unknown : presence_of_error(error);
            }
            // Replaces the previous parent, so this must come after the last use of that parent's
            // descriptor above.
            below.emplace(child, folder.path());
            parent = child;
            start = end + 1;
        }
    }
    struct stat info {};
    // The last name is not followed either: a link whose target is gone still counts as Here.
    if (::fstatat(below ? below->fd() : folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return Presence::Here;
    return presence_of_error(errno);
}

}  // namespace zvn
