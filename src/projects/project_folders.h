#pragma once

// The folders of saved projects: one per project inside the projects folder, its "Open on
// Zelvane.url" shortcut, and the "Removed projects" archive in the data folder, where the folder
// of a project the service no longer lists moves and stays 30 days. Nothing here talks to the
// service; the saved-projects pass calls these on the sync worker.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "platform/open_folder.h"
#include "projects/projects_state.h"

namespace zvn {

// The shortcut's file name, the same on every computer of the account.
inline constexpr std::string_view ShortcutFileName = "Open on Zelvane.url";
inline constexpr std::string_view RemovedProjectsFolderName = "Removed projects";

// The folder for a project placed for the first time: its title as a safe name ("Project" when
// nothing is left), numbered " (2)", " (3)", ... while a tracked folder has that name in lower case.
[[nodiscard]] std::string project_folder_name(std::string_view title, std::vector<std::string> const& tracked_folders);

// The n-th alternative (n >= 2) of a relative name: "plan (2).svg", "Ready to run/Laser/plan (3)",
// "Price list (2).final". The last segment is cut to stay within 255 bytes, keeping its extension.
[[nodiscard]] std::string numbered_name(std::string_view relative, unsigned n);

// The server URL without trailing "/", "/projects/", then the slug percent-encoded as one path
// segment (an ordinary slug of letters, digits, "-", ".", "_" and "~" stays as it is).
[[nodiscard]] std::string project_page_url(std::string_view server_url, std::string_view slug);

// The shortcut's bytes: "[InternetShortcut]\r\nURL=<url>\r\n".
[[nodiscard]] std::string shortcut_content(std::string_view url);

// Writes the shortcut into the open `project_folder` unless something bears its name already: an
// existing shortcut is never read or rewritten. The URL must lie on the service's origin and hold
// no control character, so that the file cannot gain a line of its own; a refused URL answers the
// guard's sentence. Other errors are the OS error text.
[[nodiscard]] std::expected<void, std::string> ensure_project_shortcut(OpenFolder const& project_folder,
                                                                      std::string_view url,
                                                                      std::string_view server_url);

struct FolderWasGone {};
struct FolderArchived {
    std::filesystem::path to;
};
using ArchiveOutcome = std::variant<FolderWasGone, FolderArchived, std::string>;

// Moves the project's folder out of the open `projects_folder` to "Removed projects/<%Y-%m-%d
// %H%M%S stamp> <folder>" (UTC `now`); a name taken already (two removals in one second) gets
// " (2)", " (3)", ... and is never replaced. A folder name that is not one plain name counts as
// gone: nothing is moved. Errors: on another drive than the data folder, "The {} project was
// removed on Zelvane; its folder stays where it is because it is on another drive than Removed
// projects."; otherwise "Could not move the {} folder to Removed projects: {}".
[[nodiscard]] ArchiveOutcome archive_removed_project(OpenFolder const& projects_folder, TrackedProject const& project,
                                                     UtcTime now);

// Deletes every folder of "Removed projects" removed more than 30 days before `now`, as its
// name's stamp tells (its last-write time when the name holds none). Plain files stay; failures
// are ignored.
void prune_removed_projects(UtcTime now);

}  // namespace zvn
