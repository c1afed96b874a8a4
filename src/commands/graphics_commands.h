#pragma once

// The page's commands on the graphics folder: list, preview, open and show a graphic, open the
// folder and the "Removed graphics" archive, bring skipped graphics back, switch graphics sync.
// Every graphic path from the page is resolved inside the graphics folder, links followed,
// before anything is read or opened; no command changes a graphic file. Each runs on a pool
// thread of the command frame; only the last two tell the page ("state-changed") or ask for a sync.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/folder_commands.h"
#include "shell/page_bridge.h"

namespace zvn {

class AppHandle;

// The rows of the graphics folder with their sync status, or the state file's error text.
[[nodiscard]] CommandAnswer list_graphics_command();
// The SVG's text as a JSON string, or null when it is too large or not UTF-8.
[[nodiscard]] CommandAnswer graphic_preview_command(std::string const& path);
// null once the desktop accepted the file; "Could not open the graphic: {}" otherwise.
[[nodiscard]] CommandAnswer open_graphic_command(std::string const& path, PathOpener const& open);
// null once the file manager was asked; "Could not show the graphic: {}" otherwise.
[[nodiscard]] CommandAnswer reveal_graphic_command(std::string const& path, PathOpener const& reveal);
// Create the folder (with its parents) when missing, then open it.
[[nodiscard]] CommandAnswer open_graphics_folder_command(PathOpener const& open);
[[nodiscard]] CommandAnswer open_removed_graphics_command(PathOpener const& open);
// How many skipped ids were released (all of them, or only `id` when one is given), then
// "state-changed" and the manual sync, also for 0.
[[nodiscard]] CommandAnswer restore_skipped_graphics_command(std::optional<std::string> const& id, AppHandle& app,
                                                             std::function<void()> const& request_manual_sync);
// `enabled` back, after "state-changed" (always) and the manual sync (when switched on).
[[nodiscard]] CommandAnswer set_graphics_sync_command(bool enabled, AppHandle& app,
                                                      std::function<void()> const& request_manual_sync);

}  // namespace zvn
