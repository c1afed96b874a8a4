#pragma once

// "Removed graphics" in the data folder (removed_graphics_dir, graphics/graphic_lookups.h): where
// the file of a graphic deleted from the library goes instead of being deleted, for 30 days. No
// watcher observes the data folder.

#include <expected>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "platform/file_ops.h"

namespace zvn {

// "<UTC time as %Y%m%d-%H%M%S>-<file name>", kept within 255 bytes.
[[nodiscard]] std::string archived_file_name(std::string const& file_name, UtcTime now);

// Moves `source` into the archive under its archived name; a name already there (two removals of
// one name in one second) gets " (2)", " (3)", ... before its extension, so no archived file is
// ever replaced. Across file systems the file is copied, then deleted. The error is the OS text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> archive_graphic_file(
    std::filesystem::path const& source, std::filesystem::path const& archive, UtcTime now, FileOps& files);

// Deletes the files of the archive removed more than 30 days before `now`; folders, and whatever
// cannot be deleted, stay. Silent: the archive may not exist.
void prune_graphics_archive(std::filesystem::path const& archive, UtcTime now);

}  // namespace zvn
