#include "platform/program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/uuid.h"
#include "platform/file_ops.h"
#include "platform/os_error.h"

namespace zvn {
namespace {

std::string step_failed(std::string_view step, std::filesystem::path const& file, OsError const& error) {
    return fmt::format("could not {} {}: {}", step, file.string(), error.text());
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

std::expected<void, std::string> replace_program_file(FileOps& files, Random& random,
                                                      std::filesystem::path const& program, std::string_view bytes) {
    auto const folder = program.parent_path();
    struct stat old_stat{};
    if (::stat(program.c_str(), &old_stat) != 0) return std::unexpected(step_failed("read", program, OsError{errno}));
    auto const temporary =
        folder / fmt::format(".{}.update-{}", program.filename().string(), to_string(new_uuid_v4(random)));
    // Private until it is complete: only the owner can read or run a half-written program.
    auto fd = files.create_exclusive(temporary, 0700);
    if (!fd) return std::unexpected(step_failed("create", temporary, fd.error()));
    auto const abandon = [&](std::string text) {
        (void)files.remove(temporary);
        return std::unexpected(std::move(text));
    };
    if (auto ok = files.write_all(*fd, bytes); !ok) {
        (void)files.close(*fd);
        return abandon(step_failed("write", temporary, ok.error()));
    }
    if (auto ok = files.fsync(*fd); !ok) {
        (void)files.close(*fd);
        return abandon(step_failed("flush", temporary, ok.error()));
    }
    if (auto ok = files.close(*fd); !ok) return abandon(step_failed("close", temporary, ok.error()));
    if (::chmod(temporary.c_str(), (old_stat.st_mode & 07777) | S_IXUSR | S_IRUSR) != 0) {
        return abandon(step_failed("make executable", temporary, OsError{errno}));
    }
    if (auto ok = files.rename(temporary, program); !ok) return abandon(step_failed("replace", program, ok.error()));
    if (auto ok = files.fsync_dir(folder); !ok) return std::unexpected(step_failed("flush", folder, ok.error()));
    return {};
}

}  // namespace zvn
