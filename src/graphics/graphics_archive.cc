#include "graphics/graphics_archive.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>
#include <system_error>

#include <date/date.h>
#include <fmt/format.h>

#include "base/safe_names.h"
#include "platform/file_ops.h"
#include "platform/own_changes.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

constexpr auto ArchiveLifetime = std::chrono::seconds{2'592'000};  // 30 days
constexpr char const* TimeFormat = "%Y%m%d-%H%M%S";
constexpr std::size_t TimeLength = 15;  // "20261217-093000"

// The archived name with " (n)" before its extension.
std::string numbered(std::string const& name, int n) {
    if (n == 1) return name;
    auto const dot = name.rfind('.');
    auto const split = (dot == std::string::npos || dot <= TimeLength + 1) ? name.size() : dot;
    return fit_name_bytes(fmt::format("{} ({}){}", name.substr(0, split), n, name.substr(split)));
}

// When the archived name begins with its archiving time, that time; the file's own last-write
// time would count from the file's last edit in the graphics folder instead.
std::optional<UtcTime> archived_at(std::string const& name) {
    if (name.size() <= TimeLength || name[TimeLength] != '-') return std::nullopt;
    std::istringstream in(name.substr(0, TimeLength));
    date::sys_seconds time;
    in >> date::parse(TimeFormat, time);
    if (in.fail()) return std::nullopt;
    return UtcTime{time};
}

std::optional<UtcTime> last_written(fs::directory_entry const& entry) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) return std::nullopt;
    return UtcTime{std::chrono::seconds{info.st_mtim.tv_sec} + std::chrono::nanoseconds{info.st_mtim.tv_nsec}};
}

// The archive on another file system: the checked bytes are written there whole and flushed
// before the file leaves the graphics folder, so a failure on the way never loses it.
FileResult<> copy_then_delete(OpenFolder const& folder, std::string const& name, std::string_view bytes,
                              OpenFolder const& archive, std::string const& target, FileOps& files) {
    auto fd = files.create_exclusive_at(archive.fd(), target, 0600);
    if (!fd) return std::unexpected(fd.error());
    auto written = files.write_all(*fd, bytes);
    if (written) written = files.fsync(*fd);
    auto closed = files.close(*fd);
    if (written && !closed) written = std::unexpected(closed.error());
    if (!written) {
        (void)files.remove_at(archive.fd(), target);
        return written;
    }
    return files.remove_at(folder.fd(), name);
}

}  // namespace

std::string archived_file_name(std::string const& file_name, UtcTime now) {
    auto const stamp = date::format(TimeFormat, std::chrono::floor<std::chrono::seconds>(now));
    return fit_name_bytes(stamp + "-" + file_name);
}

std::expected<fs::path, std::string> archive_graphic_file(OpenFolder const& folder, std::string const& name,
                                                          std::string_view bytes, fs::path const& archive,
                                                          UtcTime now, FileOps& files) {
    if (auto made = files.create_directories(archive, 0700); !made) return std::unexpected(made.error().text());
    auto archive_folder = open_folder(archive);
    if (!archive_folder) return std::unexpected(archive_folder.error().text());
    auto const archived_name = archived_file_name(name.empty() ? "graphic.svg" : name, now);
    mark_own_change(folder.path() / name);
    for (int n = 1;; ++n) {
        auto const target = numbered(archived_name, n);
        // In one step, so that a file archived meanwhile under this name is never replaced.
        auto moved = move_without_replacing_at(files, folder.fd(), name, archive_folder->fd(), target);
        if (!moved && moved.error().code == EXDEV)
            moved = copy_then_delete(folder, name, bytes, *archive_folder, target, files);
        if (moved) return archive / target;
        if (moved.error().code != EEXIST) return std::unexpected(moved.error().text());
    }
}

void prune_graphics_archive(fs::path const& archive, UtcTime now) {
    std::error_code ec;
    for (fs::directory_iterator it(archive, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_error;
        if (it->symlink_status(type_error).type() == fs::file_type::directory || type_error) continue;
        auto const name = it->path().filename().string();
        auto const when = archived_at(name) ? archived_at(name) : last_written(*it);
        if (!when || now - *when <= ArchiveLifetime) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace zvn
