#include "graphics/graphics_archive.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <sstream>
#include <system_error>

#include <date/date.h>
#include <fmt/format.h>

#include "graphics/safe_names.h"
#include "platform/file_ops.h"
#include "platform/os_error.h"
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

std::expected<void, std::string> copy_then_delete(fs::path const& source, fs::path const& target, FileOps& files) {
    std::error_code ec;
    // copy_options::none refuses an existing target, so nothing archived is overwritten.
    if (!fs::copy_file(source, target, fs::copy_options::none, ec)) return std::unexpected(os_error_text(ec.value()));
    if (auto removed = files.remove(source); !removed) return std::unexpected(removed.error().text());
    return {};
}

}  // namespace

std::string archived_file_name(std::string const& file_name, UtcTime now) {
    auto const stamp = date::format(TimeFormat, std::chrono::floor<std::chrono::seconds>(now));
    return fit_name_bytes(stamp + "-" + file_name);
}

std::expected<fs::path, std::string> archive_graphic_file(fs::path const& source, fs::path const& archive,
                                                          UtcTime now, FileOps& files) {
    if (auto made = files.create_directories(archive, 0700); !made) return std::unexpected(made.error().text());
    auto file_name = source.filename().string();
    if (file_name.empty()) file_name = "graphic.svg";
    auto const name = archived_file_name(file_name, now);
    fs::path target;
    mark_own_change(source);
    for (int n = 1;; ++n) {
        target = archive / numbered(name, n);
        if (entry_exists(target)) continue;
        // In one step, so that a file archived meanwhile under this name is never replaced.
        auto moved = rename_no_replace(source, target);
        if (moved) return target;
        if (moved.error().code == EEXIST) continue;
        if (moved.error().code != EINVAL) break;
        // A file system that refuses the flag: the name was free a moment ago.
        if (files.rename(source, target)) return target;
        break;
    }
    // Another file system (the data folder elsewhere): the rename cannot move the file.
    auto copied = copy_then_delete(source, target, files);
    if (!copied) return std::unexpected(std::move(copied.error()));
    return target;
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
