#pragma once

// The projects folder as one pass finds it, against what the projects state recorded of it. A
// pass works on the folder it opened: whatever happens to the path meanwhile (a drive pulled, the
// folder renamed away and made again), it looks at and writes into that one folder. Another
// folder at the path (a pulled drive's mount point, a folder put back from a copy) never makes
// the state forget anything, and is never read as the user's deletions.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "platform/open_folder.h"
#include "projects/projects_state.h"

namespace zvn {

enum class FolderStanding {
    // The folder the tracked files were placed in, or the first one the state knows: a tracked
    // file missing from it was deleted here and stays deleted.
    Synced,
    // Another folder taken as the synced one because it holds some of the tracked files, the
    // state tracks none, or the user asked for this sync: tracked files missing from it come
    // down again, and nothing is archived out of it in this pass.
    Taken,
    // Another folder, or none, holding none of the tracked files while the state tracks some,
    // in a sync the user did not ask for: nothing is placed in it or archived out of it.
    LeftAlone,
};

struct ProjectsRoot {
    std::optional<OpenFolder> folder;  // none when it is not there and was not made
    FolderStanding standing = FolderStanding::Synced;
};

// Opens the projects folder at `path` and judges it against `state`. A missing folder is made
// (with `files`) only when `make` holds and it is not left alone. The error is "Could not create
// {path}: {why}" or "Could not open {path}: {why}".
[[nodiscard]] std::expected<ProjectsRoot, std::string> find_projects_root(std::filesystem::path const& path,
                                                                         ProjectsState const& state, bool make,
                                                                         bool user_requested, FileOps& files);

// Whether any tracked project holds a file.
[[nodiscard]] bool tracks_files(ProjectsState const& state);

// Whether `path` still leads to `folder`: not when a drive was pulled from under it, or another
// folder took its place, since it was opened.
[[nodiscard]] bool still_at(std::filesystem::path const& path, OpenFolder const& folder);

enum class Presence { Here, Gone, Unknown };

// Whether anything is at `relative` ("Ready to run/Laser/plan.svg") below `folder`, each folder
// on the way opened from its parent without following a link. Only "no such file" (or a file
// where a folder should be) is Gone; a link on the way, or a folder that cannot be read, is
// Unknown.
[[nodiscard]] Presence presence_below(OpenFolder const& folder, std::string_view relative);

}  // namespace zvn
