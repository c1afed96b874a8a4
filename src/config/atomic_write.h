#pragma once

// Every JSON state file of the data folder is replaced whole, so that a reader (also after a
// crash or a failed write) finds the old file or the new one, never a mixture.

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zvn {

class FileOps;

// Writes `value` pretty-printed to a new temporary file beside `target` (the target's stem, ".",
// a random UUID and ".tmp"), flushes it to disk, renames it over `target` and flushes the folder.
// Missing folders are created with mode 0700, the file with 0600. The error names the target:
// "Could not write {target}: {the OS error text or the JSON writer's}". A failed write or flush
// removes the temporary file; a failed rename leaves it beside the untouched target.
[[nodiscard]] std::expected<void, std::string> write_json_atomic(std::filesystem::path const& target,
                                                                 nlohmann::ordered_json const& value);
[[nodiscard]] std::expected<void, std::string> write_json_atomic(std::filesystem::path const& target,
                                                                 nlohmann::ordered_json const& value, FileOps& files);
// The same for a document whose text is made already.
[[nodiscard]] std::expected<void, std::string> write_text_atomic(std::filesystem::path const& target,
                                                                 std::string const& text);

}  // namespace zvn
