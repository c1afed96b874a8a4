#pragma once

// projects-state.json in the data folder: which saved projects this computer holds, in which
// folder each lives and which of their files have arrived. Written only by the saved-projects
// pass at its end (replaced whole), read by that pass and by the page's project commands.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/json_io.h"
#include "base/uuid.h"
#include "client/entitlements.h"
#include "platform/open_folder.h"

namespace zvn {

struct TrackedFile {
    Uuid id;
    std::string path;  // relative to the project's folder, segments joined by "/"

    friend bool operator==(TrackedFile const&, TrackedFile const&) = default;
};

struct TrackedProject {
    Uuid id;
    std::string title;
    // One name inside the projects folder, chosen when the project is first placed and never
    // changed. Read from a file the user can edit: use it only when is_plain_folder_name holds.
    std::string folder;
    std::string url;                 // the project's page on the service
    std::vector<TrackedFile> files;  // in the order they arrived; entries are never removed
    std::uint64_t missing = 0;       // files that failed to arrive in the last pass over the project

    friend bool operator==(TrackedProject const&, TrackedProject const&) = default;
};

struct ProjectsState {
    std::optional<Uuid> deviceId;
    // The projects folder the files were placed in: in another folder that took its path (a
    // drive pulled with its mount point left behind, a folder replaced) they are not there.
    std::optional<FolderIdentity> folderIdentity;
    // The user was told that the folder at the projects folder's path holds none of the tracked
    // files and is left alone; cleared once a pass syncs a folder there again.
    bool toldFolderLeftAlone = false;
    std::vector<TrackedProject> projects;  // in the service's order; unlisted ones last

    friend bool operator==(ProjectsState const&, ProjectsState const&) = default;
};

// Unknown keys are skipped (and gone after the next save); a repeated key, a missing required
// key or a null where none is allowed fails the read.
[[nodiscard]] json::Read<ProjectsState> read_projects_state(json::Node const& node);
[[nodiscard]] nlohmann::ordered_json to_json(ProjectsState const& state);

// The data folder's "projects-state.json".
[[nodiscard]] std::expected<std::filesystem::path, std::string> projects_state_path();

// A file that is not there (or whose metadata cannot be read) is an empty state. Errors: the data
// folder's text, "Could not read {path}: {why}" (also for a file over the state-file cap), or
// "Could not parse {path}: {reader text}".
[[nodiscard]] std::expected<ProjectsState, std::string> load_projects_state();
// Replaces the file whole; the error is the data folder's or the writer's text.
[[nodiscard]] std::expected<void, std::string> save_projects_state(ProjectsState const& state);

// A single name that stays inside the projects folder: not empty, ".", "..", no "/" or NUL, at
// most 255 bytes.
[[nodiscard]] bool is_plain_folder_name(std::string_view name);

// A project problem as the recent-error lists keep it: operation "install", stamped `now`.
[[nodiscard]] FontError project_error_entry(std::string fileName, std::string message, UtcTime now);

// The page's list: one compact object per tracked project, in the state's order, with `id`,
// `title`, `folder`, `url`, `fileCount` (entries of `files`) and `missing`.
[[nodiscard]] std::string project_list_json(ProjectsState const& state);

}  // namespace zvn
