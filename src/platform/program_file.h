#pragma once

// The program's own executable as something an update replaces: the new bytes go to a private
// temporary file beside it (the same file system, so the move is one step), are flushed, take the
// old file's permissions and are renamed over it; then the folder is flushed. A failure at any
// step removes the temporary file and leaves the old program in place.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zvn {

class FileOps;
class Random;

// Why this user cannot replace the program file (a system folder, a read-only mount, another
// owner's file in a shared folder), as "{folder} cannot be changed: {os error}"; nothing when it can.
[[nodiscard]] std::expected<void, std::string> check_program_replaceable(std::filesystem::path const& program);

[[nodiscard]] std::expected<void, std::string> replace_program_file(FileOps& files, Random& random,
                                                                    std::filesystem::path const& program,
                                                                    std::string_view bytes);

}  // namespace zvn
