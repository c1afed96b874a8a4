#pragma once

// Relative paths as the synced folders' state files keep them: folder names and a file name
// joined with "/" ("Holiday/Snowflake.svg"), whatever the platform's separator.

#include <filesystem>
#include <optional>
#include <string_view>

namespace zvn {

// The text before the last "/", or none for a file at the root.
[[nodiscard]] std::optional<std::string_view> relative_folder(std::string_view relative_path);
// The text after the last "/" (the whole path when it holds none).
[[nodiscard]] std::string_view relative_file_name(std::string_view relative_path);

// `base` with each "/"-separated segment joined on in turn. The segments are not examined: pass
// only paths made of sanitised segments or taken from a listing of the folder itself.
[[nodiscard]] std::filesystem::path join_relative_path(std::filesystem::path const& base,
                                                       std::string_view relative_path);

}  // namespace zvn
