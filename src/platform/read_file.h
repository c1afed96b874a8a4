#pragma once

// Reading a whole file at once: the state files, the fonts being described, uploaded or checked
// before reuse. Only for files that fit in memory by nature.

#include <expected>
#include <filesystem>
#include <string>

namespace zvn {

// The file's bytes, or the system's message ("No such file or directory (os error 2)").
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(std::filesystem::path const& path);

}  // namespace zvn
