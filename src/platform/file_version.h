#pragma once

// What tells one version of a file from another without reading it: its identity (device and
// inode), type and permissions, number of names, size, and modification and change times. A
// write, a replacement, a change of permissions or a new name moves at least one of them.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zvn {

struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    friend bool operator==(FileVersion const&, FileVersion const&) = default;
};

[[nodiscard]] FileVersion file_version(struct stat const& info);

// The version of the file at `path` (of a link's target when `follow_links`, else of the link
// itself); none when it cannot be read.
[[nodiscard]] std::optional<FileVersion> file_version_of(std::filesystem::path const& path, bool follow_links = true);

// Whether `placed`, read after a staged file was renamed into place, is still the content this
// process wrote into it: `written` is the staged file's version read after its last write and
// flush, before the rename. A file that passes may be taken to hold those bytes for as long as it
// keeps the version `placed`, without being read again.
[[nodiscard]] bool placed_as_written(FileVersion const& written, FileVersion const& placed);

}  // namespace zvn
