#pragma once

// What a walk of a folder tree met, kept so that a later look can tell whether any of it changed
// without walking again: the file watcher does not see every change of a file (a write through
// another name of it made outside the watched tree, a write through a shared mapping), but each of
// those moves the file's size, times, inode or number of names.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_version.h"

namespace zvn {

// How deep a walk goes below the folder it starts from: a tree deeper than this is cut there,
// with an error, rather than held in memory and descriptors level by level.
inline constexpr std::size_t MostFolderDepth = 100;

struct WalkedFile {
    std::uint32_t folder = 0;  // index into WalkedFiles::folders
    std::string name;
    std::optional<FileVersion> version;  // none when it could not be read
};

struct WalkedFiles {
    std::vector<std::filesystem::path> folders;
    std::vector<WalkedFile> files;  // grouped by folder, in the order the walk met them
    bool follow_links = false;      // whether the versions are of a link's target
};

// Whether every file still has the version the walk read: one fstatat per file relative to its
// folder's descriptor (no listing, no reading), on the shared pool.
[[nodiscard]] bool walked_files_unchanged(WalkedFiles const& walked);

}  // namespace zvn
