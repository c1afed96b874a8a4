/*
 * Implements the file operations directly on Linux system calls, turning each failure into the
 * errno value it left. The class holds no state, so one shared instance serves every caller. Moves
 * that must not replace anything rely on the kernel's no-replace rename, and one helper falls back
 * to a check and a plain rename where the file system refuses that flag.
 */
#include "platform/file_ops.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace zvn {
namespace {

// Call this straight after the failing system call, before anything else can overwrite errno.
FileResult<> last_error() { return std::unexpected(OsError{errno}); }

// Uses stat, which follows links, so a link to a folder counts as a folder.
bool is_folder(std::filesystem::path const& dir) {
    struct stat info {};
    return ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileResult<> make_directory(std::filesystem::path const& dir, mode_t mode) {
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    int const err = errno;
    // An existing folder is a success, also when another process made it a moment ago. Anything
    // else bearing the name is reported as ENOTDIR, so callers do not mistake it for a usable
    // folder.
    if (err == EEXIST) return is_folder(dir) ? FileResult<>{} : std::unexpected(OsError{ENOTDIR});
    return std::unexpected(OsError{err});
}

class PosixFileOps final : public FileOps {
public:
    // Tries the deepest folder first and climbs only on ENOENT. With only a present, a/b/c fails,
    // the recursion makes a/b, and the last line then makes a/b/c. An empty path succeeds without
    // doing anything.
    FileResult<> create_directories(std::filesystem::path const& dir, mode_t mode) override {
        if (dir.empty()) return {};
        auto made = make_directory(dir, mode);
        if (made || made.error().code != ENOENT) return made;
        auto const parent = dir.parent_path();
        // Ends the climb: a single relative name has an empty parent, and the root is its own
        // parent.
        if (parent.empty() || parent == dir) return made;
        if (auto parents = create_directories(parent, mode); !parents) return parents;
        return make_directory(dir, mode);
    }

    FileResult<int> create_exclusive(std::filesystem::path const& file, mode_t mode) override {
        // O_EXCL makes the existence check and the creation one step, and refuses a link at the
        // name as well. O_CLOEXEC keeps the descriptor out of programs started later.
        int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) return std::unexpected(OsError{errno});
        return fd;
    }

    // On an error, the bytes written by earlier rounds stay in the file.
    FileResult<> write_all(int fd, std::string_view data) override {
        while (!data.empty()) {
            ssize_t const written = ::write(fd, data.data(), data.size());
            if (written < 0) {
                // A signal arrived before any byte was written, so the same data is tried again.
                if (errno == EINTR) continue;
                return last_error();
            }
            // A write may take only part of the data: if 4 of 10 bytes went out, the next round
            // sends the other 6.
            data.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    FileResult<> fsync(int fd) override {
        if (::fsync(fd) != 0) return last_error();
        return {};
    }

    // An interrupted close counts as success, because the descriptor is already gone.
    FileResult<> close(int fd) override {
        // Linux releases the descriptor even when close reports an error, so it is never retried.
        if (::close(fd) != 0 && errno != EINTR) return last_error();
        return {};
    }

    FileResult<> rename(std::filesystem::path const& from, std::filesystem::path const& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
        return {};
    }
    FileResult<> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) override {
        // The namespace is needed: the bare name would find this member and call itself without
        // end.
        return zvn::rename_no_replace(from, to);
    }

    FileResult<> remove(std::filesystem::path const& file) override {
        if (::unlink(file.c_str()) != 0) return last_error();
        return {};
    }

    FileResult<> link(std::filesystem::path const& file, std::filesystem::path const& to) override {
        if (::link(file.c_str(), to.c_str()) != 0) return last_error();
        return {};
    }

    FileResult<> make_directory_at(int dir, std::string const& name, mode_t mode) override {
        if (::mkdirat(dir, name.c_str(), mode) != 0) return last_error();
        return {};
    }

    FileResult<int> create_exclusive_at(int dir, std::string const& name, mode_t mode) override {
        int const fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return std::unexpected(OsError{errno});
        return fd;
    }

    FileResult<> rename_at(int from_dir, std::string const& from, int to_dir, std::string const& to) override {
        if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return last_error();
        return {};
    }

    FileResult<> rename_no_replace_at(int from_dir, std::string const& from, int to_dir,
                                      std::string const& to) override {
        if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
        return {};
    }

    FileResult<> remove_at(int dir, std::string const& name) override {
        // With flags of 0 unlinkat refuses folders; removing one would take AT_REMOVEDIR.
        if (::unlinkat(dir, name.c_str(), 0) != 0) return last_error();
        return {};
    }

    FileResult<> fsync_dir(std::filesystem::path const& dir) override {
        // An empty path means the current folder, which is what parent_path gives for a bare file
        // name.
        int const fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return last_error();
        int const result = ::fsync(fd);
        // Saved before the close below, which can overwrite errno.
        int const err = errno;
        ::close(fd);
        // Some file systems cannot flush a folder at all (EINVAL); there is then nothing to wait for.
        if (result != 0 && err != EINVAL) return std::unexpected(OsError{err});
        return {};
    }

    bool is_in_use(std::filesystem::path const&) override { return false; }
};

}  // namespace

std::string OsError::text() const { return os_error_text(code); }

FileOps& posix_file_ops() {
    // Built on the first call; the language guarantees that this happens once even when threads
    // race to it.
    static PosixFileOps ops;
    return ops;
}

bool entry_exists(std::filesystem::path const& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

FileResult<> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) {
    // AT_FDCWD resolves relative paths against the current folder, as plain rename does.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return last_error();
}

FileResult<> move_without_replacing_at(FileOps& files, int from_dir, std::string const& from, int to_dir,
                                       std::string const& to) {
    auto moved = files.rename_no_replace_at(from_dir, from, to_dir, to);
    // Only EINVAL leads to the fallback; success and every other error, EEXIST included, are
    // final.
    if (moved || moved.error().code != EINVAL) return moved;
    struct stat info {};
    // Links are not followed, so even a broken link at the name counts as taken.
    if (::fstatat(to_dir, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return std::unexpected(OsError{EEXIST});
    // Only ENOENT shows that the name is free. After any other failure the plain rename could
    // replace something unseen, so it is not tried.
    if (errno != ENOENT) return last_error();
    return files.rename_at(from_dir, from, to_dir, to);
}

bool is_in_use_error(int code) { return code == EBUSY || code == ETXTBSY || code == EACCES || code == EPERM; }

// ENOTDIR belongs here because a path that runs through a plain file, such as file/x, cannot lead
// to anything.
bool is_not_found_error(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace zvn
