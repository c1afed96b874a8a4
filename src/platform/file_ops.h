#pragma once

// The file operations that writers of state and user files need, behind one interface so that
// tests can make any one of them fail (a full disk, a failing flush, a file held open elsewhere).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace zvn {

// An operating-system failure: the errno value, kept so that callers can classify it.
struct OsError {
    int code = 0;
    // "No such file or directory (os error 2)".
    [[nodiscard]] std::string text() const;
};

template <class T = void>
using FileResult = std::expected<T, OsError>;

class FileOps {
public:
    virtual ~FileOps() = default;

    // Creates the folder and every missing ancestor with `mode`; an existing folder is fine.
    [[nodiscard]] virtual FileResult<> create_directories(std::filesystem::path const& dir, mode_t mode) = 0;
    // Creates a new file for writing with `mode`, failing when the name exists. Returns its descriptor.
    [[nodiscard]] virtual FileResult<int> create_exclusive(std::filesystem::path const& file, mode_t mode) = 0;
    // Writes all of `data`, however many calls that takes.
    [[nodiscard]] virtual FileResult<> write_all(int fd, std::string_view data) = 0;
    [[nodiscard]] virtual FileResult<> fsync(int fd) = 0;
    [[nodiscard]] virtual FileResult<> close(int fd) = 0;
    // Moves `from` over `to` in one step, replacing `to` when it exists.
    [[nodiscard]] virtual FileResult<> rename(std::filesystem::path const& from, std::filesystem::path const& to) = 0;
    // Moves `from` to `to` only while nothing is at `to` (EEXIST otherwise), in one step; see the
    // free function of the same name.
    [[nodiscard]] virtual FileResult<> rename_no_replace(std::filesystem::path const& from,
                                                         std::filesystem::path const& to) = 0;
    // Deletes a file (not a folder).
    [[nodiscard]] virtual FileResult<> remove(std::filesystem::path const& file) = 0;
    // Gives the file a second name (a hard link), failing when anything is at `to`. Some file
    // systems have no second names (vfat, exFAT: EPERM), and fs.protected_hardlinks refuses one
    // to a file of another owner.
    [[nodiscard]] virtual FileResult<> link(std::filesystem::path const& file, std::filesystem::path const& to) = 0;
    // The same inside a folder held open (platform/open_folder.h), by name; a link at the name
    // is never followed. `make_directory_at` fails with EEXIST when anything bears the name.
    [[nodiscard]] virtual FileResult<> make_directory_at(int dir, std::string const& name, mode_t mode) = 0;
    [[nodiscard]] virtual FileResult<int> create_exclusive_at(int dir, std::string const& name, mode_t mode) = 0;
    [[nodiscard]] virtual FileResult<> rename_at(int from_dir, std::string const& from, int to_dir,
                                                 std::string const& to) = 0;
    [[nodiscard]] virtual FileResult<> rename_no_replace_at(int from_dir, std::string const& from, int to_dir,
                                                            std::string const& to) = 0;
    [[nodiscard]] virtual FileResult<> remove_at(int dir, std::string const& name) = 0;
    // Flushes a folder's entries, so that a rename in it survives a crash.
    [[nodiscard]] virtual FileResult<> fsync_dir(std::filesystem::path const& dir) = 0;
    // Whether another program holds the file so that it must not be replaced now. Linux never
    // refuses a rename or deletion of an open file, so the real answer is always no; tests use
    // the fake to reach the waiting paths.
    [[nodiscard]] virtual bool is_in_use(std::filesystem::path const& file) = 0;
};

// The real operations; stateless, safe from any thread.
[[nodiscard]] FileOps& posix_file_ops();

// Whether anything is at `path`: a file, a folder or a link (a broken one too); links are not followed.
[[nodiscard]] bool entry_exists(std::filesystem::path const& path);

// Renames `from` to `to` only while nothing is at `to` (EEXIST otherwise), in one step: rename(2)
// replaces a file or an empty folder of that name, also one that appeared after a check. Some file
// systems refuse the flag (EINVAL).
[[nodiscard]] FileResult<> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to);

// Moves `from` in the folder open at `from_dir` to `to` in the one open at `to_dir`, only while
// nothing bears that name (EEXIST otherwise), in one step through `files`. A file system that
// refuses the no-replace move (EINVAL) gets a look at the name and then a plain rename, the best
// it allows.
[[nodiscard]] FileResult<> move_without_replacing_at(FileOps& files, int from_dir, std::string const& from,
                                                     int to_dir, std::string const& to);

// EBUSY, ETXTBSY, EACCES and EPERM: the file is held by someone else (or refused for now).
[[nodiscard]] bool is_in_use_error(int code);
// ENOENT and ENOTDIR.
[[nodiscard]] bool is_not_found_error(int code);

}  // namespace zvn
