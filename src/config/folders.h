#pragma once

// Where the program's files live. Each resolver only computes a path: nothing is created, opened
// or tested, and nothing is cached, so every call reads the environment again. An override
// variable (ZVN_DESKTOP_DATA_DIR, ZVN_GRAPHICS_DIR, ZVN_PROJECTS_DIR, ZVN_USER_FONT_DIR) that is
// set and valid UTF-8 is the folder, verbatim: not trimmed, not made absolute, empty included
// (paths below an empty folder are then relative to the working directory).

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zvn {

using FolderResult = std::expected<std::filesystem::path, std::string>;

// ZVN_DESKTOP_DATA_DIR, else local app data / "Zelvane" / "ZVN Desktop" / "data".
// Fails with "The app data directory is unavailable.".
[[nodiscard]] FolderResult app_data_dir();
// ZVN_GRAPHICS_DIR, else home / "Zelvane". Fails with "The home folder is unavailable.".
[[nodiscard]] FolderResult graphics_dir();
// ZVN_PROJECTS_DIR, else home / "Zelvane Projects". Fails with "The home folder is unavailable.".
[[nodiscard]] FolderResult projects_dir();
// ZVN_USER_FONT_DIR, else local app data / "fonts", where fontconfig looks by default.
// Fails with "XDG_DATA_HOME and the home folder are unavailable.".
[[nodiscard]] FolderResult user_font_dir();
// The system font folders fontconfig is configured with (to be searched recursively), else
// /usr/share/fonts and /usr/local/share/fonts; never a folder of the user's own.
[[nodiscard]] std::vector<std::filesystem::path> system_font_dirs();

// $XDG_DATA_HOME when set, absolute and valid UTF-8; else home / ".local/share".
// Fails with "The app data directory is unavailable.".
[[nodiscard]] FolderResult local_app_data_dir();
// $XDG_CONFIG_HOME when set, absolute and valid UTF-8; else home / ".config" (mimeapps.list,
// autostart). Fails with "The home folder is unavailable.".
[[nodiscard]] FolderResult config_home_dir();
// local app data / "com.zelvane.desktop" / "logs"; no variable moves it.
[[nodiscard]] FolderResult log_dir();

}  // namespace zvn
