#pragma once

// Folders held open while the program places files in them. A synced folder is opened by its
// path (the user chose it, so a link to it is followed); every folder below it is opened from its
// parent without following a link, and files are created, renamed and removed relative to the
// open folder. A link where a folder of the synced folder should be therefore never sends a file
// elsewhere, and a folder unmounted or replaced while a run works never receives the files meant
// for the one the run checked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_ops.h"

namespace zvn {

// What tells a folder from another that took its path: a drive pulled with its mount point left
// as an empty folder, a folder deleted and made again, another folder moved into its place.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t fileSystem = 0;  // the file system's own id (statfs); 0 when it gives none

    friend bool operator==(FolderIdentity const&, FolderIdentity const&) = default;
};

// The same inode in the same file system. A file system that names itself (ext4 and btrfs derive
// the id from the volume's UUID) is known by that name alone: device numbers are handed out as
// drives appear, so the same drive plugged in again may get another one, and another drive may get
// the one it had. Only where a side has no id do the device numbers decide.
[[nodiscard]] bool same_folder(FolderIdentity const& a, FolderIdentity const& b);

// "<device>:<inode>:<file system>" in decimal, as the state files keep it; the parse answers none
// for any other text.
[[nodiscard]] std::string to_string(FolderIdentity const& identity);
[[nodiscard]] std::optional<FolderIdentity> parse_folder_identity(std::string_view text);

class OpenFolder {
public:
    OpenFolder(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(OpenFolder const&) = delete;
    OpenFolder& operator=(OpenFolder const&) = delete;
    ~OpenFolder();

    [[nodiscard]] int fd() const { return fd_; }
    // The path it was reached by, for messages and own-change marks; it may lead elsewhere now.
    [[nodiscard]] std::filesystem::path const& path() const { return path_; }
    [[nodiscard]] std::optional<FolderIdentity> identity() const;
    // Whether anything, a link included, bears `name` in it.
    [[nodiscard]] bool has(std::string const& name) const;

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The folder at `path`, links followed.
[[nodiscard]] FileResult<OpenFolder> open_folder(std::filesystem::path const& path);

// The identity of the folder at `path` (links followed); none when it is not a folder here.
[[nodiscard]] std::optional<FolderIdentity> folder_identity_of(std::filesystem::path const& path);

// The folder `relative` (names joined by "/"; empty for `base` itself) below `base`, every name
// opened from its parent without following a link; with `create`, missing folders are made
// through it. A link where a folder should be fails ("<path> is a link: nothing is placed through
// a link."), as does anything else that is not a folder, and a name ("", ".", "..") that would not
// lead one level down.
[[nodiscard]] std::expected<OpenFolder, std::string> open_folder_below(OpenFolder const& base,
                                                                      std::string_view relative,
                                                                      FileOps* create = nullptr);

}  // namespace zvn
