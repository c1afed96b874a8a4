#include "platform/program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/uuid.h"
#include "platform/file_ops.h"
#include "platform/mapped_file.h"
#include "platform/os_error.h"

namespace zvn {
namespace {

constexpr std::string_view UpdateInfix = ".update-";

std::string step_failed(std::string_view step, std::filesystem::path const& file, OsError const& error) {
    return fmt::format("could not {} {}: {}", step, file.string(), error.text());
}

std::string update_file_prefix(std::filesystem::path const& program) {
    return fmt::format(".{}{}", program.filename().string(), UpdateInfix);
}

// Exactly ".{program}.update-" and a UUID as this module writes it: lower-case, hyphenated.
bool is_update_file_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    std::string_view const id = name.substr(prefix.size());
    auto const parsed = parse_uuid(id);
    return parsed && to_string(*parsed) == id;
}

// The previous program's bytes in a new file `kept`, flushed: it may be moved back over the
// program later, and must then be whole whatever happens to the power.
std::expected<void, std::string> copy_program(FileOps& files, std::filesystem::path const& program,
                                              std::filesystem::path const& kept, mode_t mode) {
    auto const source = MappedFile::open(program);
    if (!source) return std::unexpected(fmt::format("could not read {}: {}", program.string(), source.error()));
    auto fd = files.create_exclusive(kept, mode);
    if (!fd) return std::unexpected(step_failed("create", kept, fd.error()));
    auto copied = files.write_all(*fd, source->bytes());
    if (copied) copied = files.fsync(*fd);
    auto closed = files.close(*fd);
    if (copied && !closed) copied = closed;
    if (!copied) {
        (void)files.remove(kept);
        return std::unexpected(step_failed("write", kept, copied.error()));
    }
    return {};
}

// The folder's flush after a move that was made: its failure does not undo the move.
ProgramReplaced flushed(FileOps& files, std::filesystem::path const& folder) {
    if (auto ok = files.fsync_dir(folder); !ok) return ProgramReplaced{step_failed("flush", folder, ok.error())};
    return {};
}

}  // namespace

std::expected<void, std::string> check_program_replaceable(std::filesystem::path const& program) {
    auto const folder = program.parent_path();
    auto const refused = [&folder](int code) {
        return std::unexpected(fmt::format("{} cannot be changed: {}", folder.string(), os_error_text(code)));
    };
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return refused(errno);
    struct stat folder_stat{};
    struct stat program_stat{};
    if (::stat(folder.c_str(), &folder_stat) != 0) return refused(errno);
    if (::stat(program.c_str(), &program_stat) != 0) {
        return std::unexpected(fmt::format("{} cannot be read: {}", program.string(), os_error_text(errno)));
    }
    // In a folder with the sticky bit (like /tmp) only the file's owner may replace it.
    if ((folder_stat.st_mode & S_ISVTX) != 0 && program_stat.st_uid != ::geteuid() && ::geteuid() != 0) {
        return refused(EPERM);
    }
    return {};
}

std::filesystem::path kept_program_path(std::filesystem::path const& program) {
    return program.parent_path() / fmt::format(".{}.previous", program.filename().string());
}

std::expected<UpdateFile, std::string> create_update_file(FileOps& files, Random& random,
                                                          std::filesystem::path const& program) {
    auto path = program.parent_path() / (update_file_prefix(program) + to_string(new_uuid_v4(random)));
    // Private until it is complete and checked: only the owner can read or run it.
    auto fd = files.create_exclusive(path, 0700);
    if (!fd) return std::unexpected(step_failed("create", path, fd.error()));
    return UpdateFile{std::move(path), *fd};
}

std::expected<void, std::string> finish_update_file(FileOps& files, UpdateFile const& file) {
    if (auto ok = files.fsync(file.fd); !ok) {
        (void)files.close(file.fd);
        return std::unexpected(step_failed("flush", file.path, ok.error()));
    }
    if (auto ok = files.close(file.fd); !ok) return std::unexpected(step_failed("close", file.path, ok.error()));
    return {};
}

std::expected<ProgramReplaced, std::string> install_program_file(FileOps& files, std::filesystem::path const& program,
                                                                 std::filesystem::path const& update_file) {
    auto const folder = program.parent_path();
    auto const kept = kept_program_path(program);
    auto const abandon = [&](std::string text) {
        (void)files.remove(update_file);
        return std::unexpected(std::move(text));
    };
    struct stat old_stat{};
    if (::stat(program.c_str(), &old_stat) != 0) return abandon(step_failed("read", program, OsError{errno}));
    if (::chmod(update_file.c_str(), (old_stat.st_mode & 07777) | S_IXUSR | S_IRUSR) != 0) {
        return abandon(step_failed("make executable", update_file, OsError{errno}));
    }
    // A second name for the running program, or a copy, not a rename: the program's path never
    // goes missing, whenever this process is stopped. A copy serves where the file system has no
    // second names (vfat, exFAT) or refuses one (fs.protected_hardlinks, for another owner's file).
    if (auto gone = files.remove(kept); !gone && !is_not_found_error(gone.error().code)) {
        return abandon(step_failed("remove", kept, gone.error()));
    }
    if (!files.link(program, kept)) {
        if (auto copied = copy_program(files, program, kept, old_stat.st_mode & 0777); !copied) {
            return abandon(fmt::format("could not keep the previous program: {}", copied.error()));
        }
    }
    if (auto ok = files.rename(update_file, program); !ok) {
        (void)files.remove(kept);
        return abandon(step_failed("replace", program, ok.error()));
    }
    return flushed(files, folder);
}

std::expected<ProgramReplaced, std::string> restore_previous_program(FileOps& files,
                                                                     std::filesystem::path const& program) {
    auto const kept = kept_program_path(program);
    if (auto ok = files.rename(kept, program); !ok) return std::unexpected(step_failed("put back", program, ok.error()));
    return flushed(files, program.parent_path());
}

std::vector<std::filesystem::path> remove_update_leftovers(FileOps& files, std::filesystem::path const& program) {
    std::vector<std::filesystem::path> removed;
    auto const prefix = update_file_prefix(program);
    auto const kept = kept_program_path(program);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(program.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        auto const& path = it->path();
        if (path != kept && !is_update_file_name(path.filename().string(), prefix)) continue;
        // Only files: a folder or link of such a name is not ours to remove.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (files.remove(path)) removed.push_back(path);
    }
    return removed;
}

}  // namespace zvn
