#pragma once

// What the page may ask of the graphics folder by a graphic's relative path ("Holiday/Star.svg"),
// and the archive of graphics removed from the library. The page's text is never trusted: it
// becomes the real path of an SVG file inside the graphics folder, links resolved, or a refusal.
// Nothing here changes a file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zvn {

inline constexpr std::string_view NotInGraphicsFolder = "That graphic is not in the graphics folder.";
inline constexpr std::string_view NoLongerInGraphicsFolder = "That graphic is no longer in the graphics folder.";

// Previews above this size are not read: the page shows a placeholder instead.
inline constexpr std::uintmax_t MaxGraphicPreviewBytes = 3'000'000;

// The canonical path (links resolved) of an existing regular ".svg" file (any letter case) at or
// below the canonical graphics folder. A malformed path ("", "/a.svg", "a\\b.svg", "a//b.svg",
// "a/", "./a.svg", "../a.svg", a NUL), another extension, a target outside the folder or a folder
// is NotInGraphicsFolder; a file or folder that does not exist is NoLongerInGraphicsFolder.
// Names compare as the file system stores them: on Linux letter case counts.
[[nodiscard]] std::expected<std::filesystem::path, std::string> graphic_path_for_command(
    std::filesystem::path const& graphics_folder, std::string_view relative_path);

// The SVG's text for a thumbnail: none when the file is over MaxGraphicPreviewBytes or not UTF-8.
// Fails with the refusals above or, when the file cannot be read, the system's error text alone.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_graphic_preview(
    std::filesystem::path const& graphics_folder, std::string_view relative_path);

// The data folder joined with "Removed graphics" (neither created nor checked), or the data
// folder's sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> removed_graphics_dir();

// Files directly inside the archive, of any name; folders and links do not count. Never fails:
// no data folder or no archive is 0.
[[nodiscard]] std::uint64_t list_removed_graphics();

}  // namespace zvn
