#pragma once

// Reading a whole file at once: the state files, the fonts being described, uploaded or checked
// before reuse. Only for files that fit in memory by nature.
//
// Only a regular file is read, and opening never blocks: a FIFO put where a file belongs would
// otherwise hang its reader until some other program writes to it, and a link to a device such
// as /dev/zero would be read without end.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zvn {

// The largest state file the program reads (config.json, managed-fonts.json, the other JSON
// state files of the data folder): far above what tens of thousands of entries take, and small
// enough that a damaged or hostile file cannot exhaust memory.
inline constexpr std::uint64_t StateFileMaxBytes = 64 * 1024 * 1024;

// The file's bytes, or why not: the system's message ("No such file or directory (os error 2)",
// "Is a directory (os error 21)"), "it is not a regular file" or, with a limit, "it is larger
// than {} bytes". The text does not name the file; callers add it.
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(
    std::filesystem::path const& path, std::optional<std::uint64_t> max_bytes = std::nullopt);

// The same for the entry `name` of the folder open at `folder`: a link there is not followed.
[[nodiscard]] std::expected<std::string, std::string> read_whole_file_at(
    int folder, std::string const& name, std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace zvn
