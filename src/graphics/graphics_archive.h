#pragma once

// "Removed graphics" in the data folder (removed_graphics_dir, graphics/graphic_lookups.h): where
// the file of a graphic deleted from the library goes instead of being deleted, for 30 days. No
// watcher observes the data folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/file_ops.h"
#include "platform/open_folder.h"

namespace zvn {

// "<UTC time as %Y%m%d-%H%M%S>-<file name>", kept within 255 bytes.
[[nodiscard]] std::string archived_file_name(std::string const& file_name, UtcTime now);

// Moves the file `name` of the open `folder` into the archive under its archived name; a name
// already there (two removals of one name in one second) gets " (2)", " (3)", ... before its
// extension, so no archived file is ever replaced. The file is taken from the folder the run read
// it from, never through a path that may lead elsewhere now (a drive pulled meanwhile). Across file
// systems, `bytes` (the file as the caller read and checked it) is written into the archive and the
// file deleted. The error is the OS text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> archive_graphic_file(
    OpenFolder const& folder, std::string const& name, std::string_view bytes, std::filesystem::path const& archive,
    UtcTime now, FileOps& files);

// Deletes the files of the archive removed more than 30 days before `now`; folders, and whatever
// cannot be deleted, stay. Silent: the archive may not exist.
void prune_graphics_archive(std::filesystem::path const& archive, UtcTime now);

}  // namespace zvn
