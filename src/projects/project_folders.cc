/*
 * Names project folders, writes their shortcuts, and moves the folders of removed projects into an
 * archive that is pruned by age. The archive keeps no separate record: archive_removed_project
 * puts the removal time in front of the entry's name, and prune_removed_projects reads it back
 * through stamp_of. The format in archive_stamp, StampLength and the pattern in stamp_of must
 * therefore change together. numbered_name settles name clashes both for new project folders and
 * for archive entries.
 */
#include "projects/project_folders.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include <fcntl.h>

#include <fmt/format.h>

#include "base/utf8.h"
#include "client/url_guard.h"
#include "config/folders.h"
#include "base/safe_names.h"
#include "platform/file_ops.h"
#include "platform/os_error.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// Archive entries stay 30 days.
constexpr std::chrono::seconds ArchiveKeep{2'592'000};
// "2026-03-01 142233 ": the stamp and the space in front of the folder's name.
constexpr std::size_t StampLength = 17;

// Spelled out as ASCII ranges, so the locale has no say and the bytes of a UTF-8 sequence always
// count as reserved.
bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works byte by byte: "a b/é" in UTF-8 becomes "a%20b%2F%C3%A9", so a slash in the slug cannot
// open another path segment.
std::string percent_encode_segment(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (is_unreserved(c)) {
            out.push_back(c);
        } else {
            // Where char is signed, a byte such as 0xC3 would be formatted as a negative number
            // without the cast.
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

bool has_control_character(std::string_view text) {
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, fall below
        // 0x20, and make non-ASCII text count as control characters.
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// Fractions of a second are dropped and the fields are zero-padded: 7:05:03.8 UTC on 9 December
// 2025 gives "2025-12-09 070503", 17 characters.
std::string archive_stamp(UtcTime now) {
    auto const seconds = std::chrono::floor<std::chrono::seconds>(now);
    auto const day = std::chrono::floor<std::chrono::days>(seconds);
    std::chrono::year_month_day const date{day};
    std::chrono::hh_mm_ss const time{seconds - day};
    return fmt::format("{:04}-{:02}-{:02} {:02}{:02}{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

// The removal time an archive entry's name begins with; none when it does not begin with one.
std::optional<UtcTime> stamp_of(std::string const& name) {
    int year = 0;
    unsigned month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
    int used = 0;
    // The widths in the pattern are upper limits, so the count from %n is checked too: "2026-3-01
    // 142233 Lamp" yields six numbers but ends after 16 characters and is refused.
    if (name.size() < StampLength ||
        std::sscanf(name.c_str(), "%4d-%2u-%2u %2u%2u%2u%n", &year, &month, &day, &hours, &minutes, &seconds,
                    &used) != 6 ||
        used != static_cast<int>(StampLength)) {
        return std::nullopt;
    }
    std::chrono::year_month_day const date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    // The scan also accepts a month 13 or a 30 February; such a name counts as unstamped.
    if (!date.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
    return std::chrono::sys_days{date} + std::chrono::hours{hours} + std::chrono::minutes{minutes} +
           std::chrono::seconds{seconds};
}

// When the entry left the projects folder: the stamp of its name, else its last-write time.
std::optional<UtcTime> removed_at(fs::directory_entry const& entry) {
    // The stamp is preferred because moving a folder need not touch its own last-write time, which
    // may be far older than the removal.
    if (auto stamp = stamp_of(entry.path().filename().string())) return stamp;
    std::error_code error;
    auto const written = entry.last_write_time(error);
    if (error) return std::nullopt;
    return std::chrono::time_point_cast<UtcTime::duration>(std::chrono::file_clock::to_sys(written));
}

std::expected<void, std::string> write_new_file(OpenFolder const& folder, std::string const& name,
                                                std::string_view bytes) {
    auto& files = posix_file_ops();
    // Exclusive creation fails if the name has appeared since the caller looked, so a file of
    // someone else's is not overwritten.
    auto fd = files.create_exclusive_at(folder.fd(), name, 0644);
    if (!fd) return std::unexpected(fd.error().text());
    auto written = files.write_all(*fd, bytes);
    // Closed even after a failed write, so the descriptor does not leak; its result counts because
    // some file systems report a write error only on close.
    auto closed = files.close(*fd);
    if (written && closed) return {};
    (void)files.remove_at(folder.fd(), name);  // never leave half a shortcut behind
    return std::unexpected(written ? closed.error().text() : written.error().text());
}

}  // namespace

// Names are compared in lower case because "Lamp" and "lamp" are one folder on a case-insensitive
// file system: with "lamp" tracked, the title "Lamp" gives "Lamp (2)". Only tracked folders are
// considered, not what lies on disk.
std::string project_folder_name(std::string_view title, std::vector<std::string> const& tracked_folders) {
    auto const base = sanitize_path_segment(title, "Project");
    std::set<std::string> taken;
    for (auto const& folder : tracked_folders) taken.insert(lower_case(folder));
    if (!taken.contains(lower_case(base))) return base;
    for (unsigned n = 2;; ++n) {
        auto candidate = numbered_name(base, n);
        if (!taken.contains(lower_case(candidate))) return candidate;
    }
}

std::string numbered_name(std::string_view relative, unsigned n) {
    auto const slash = relative.rfind('/');
    auto const directory = slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash + 1);
    auto const segment = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    auto const dot = segment.rfind('.');
    // A leading dot does not start an extension: ".profile" becomes ".profile (2)", while
    // "a.tar.gz" becomes "a.tar (2).gz".
    bool const has_extension = dot != std::string_view::npos && dot != 0;
    auto const stem = has_extension ? segment.substr(0, dot) : segment;
    auto const tail = fmt::format(" ({}){}", n, has_extension ? segment.substr(dot) : std::string_view{});
    // The tail " (2).svg" takes 8 bytes of the limit and the stem gets the rest. An extension that
    // fills the limit alone leaves 0, where the unsigned subtraction would wrap around.
    auto const room = tail.size() < MostNameBytes ? MostNameBytes - tail.size() : 0;
    return std::string{directory} + std::string{cut_utf8(stem, room)} + tail;
}

std::string project_page_url(std::string_view server_url, std::string_view slug) {
    while (server_url.ends_with('/')) server_url.remove_suffix(1);
    return fmt::format("{}/projects/{}", server_url, percent_encode_segment(slug));
}

std::string shortcut_content(std::string_view url) { return fmt::format("[InternetShortcut]\r\nURL={}\r\n", url); }

std::expected<void, std::string> ensure_project_shortcut(OpenFolder const& project_folder, std::string_view url,
                                                         std::string_view server_url) {
    std::string const name(ShortcutFileName);
    // Comes before the URL checks, so a project that has its shortcut succeeds even with a URL
    // that would be refused.
    if (project_folder.has(name)) return {};
    if (has_control_character(url)) return std::unexpected(std::string{"Zelvane refused to open an invalid URL."});
    if (auto trusted = check_service_url(server_url, url); !trusted) return std::unexpected(std::move(trusted.error()));
    return write_new_file(project_folder, name, shortcut_content(url));
}

ArchiveOutcome archive_removed_project(OpenFolder const& projects_folder, TrackedProject const& project, UtcTime now) {
    if (!is_plain_folder_name(project.folder) || !projects_folder.has(project.folder)) return FolderWasGone{};
    auto data = app_data_dir();
    if (!data) return std::move(data.error());
    auto const archive_path = *data / RemovedProjectsFolderName;
    std::error_code error;
    fs::create_directories(archive_path, error);
    if (error) return os_error_text(error.value());
    auto archive = open_folder(archive_path);
    if (!archive) return archive.error().text();

    auto& files = posix_file_ops();
    // The stamp and its space add 18 bytes, which could push a long folder name past the limit for
    // one name.
    auto const entry = fit_name_bytes(archive_stamp(now) + " " + project.folder);
    auto target = entry;
    // Reads `target` by reference, so each call tries the name set last. The rename itself refuses
    // a taken name, leaving no gap between a check and the move.
    auto const move = [&] { return files.rename_no_replace_at(projects_folder.fd(), project.folder, archive->fd(), target); };
    auto moved = move();
    // Only a taken name leads to another try. Numbers are put on `entry`, not on the last
    // `target`, so the third try ends in " (3)" and not in " (2) (3)".
    for (unsigned n = 2; !moved && moved.error().code == EEXIST; ++n) {
        target = numbered_name(entry, n);
        moved = move();
    }
    // A folder is moved in one step or not at all: across drives that would be a copy, which a
    // pulled drive or a full disk could leave half done.
    if (!moved && moved.error().code == EXDEV)
        return fmt::format("The {} project was removed on Zelvane; its folder stays where it is because it is on "
                           "another drive than Removed projects.",
                           project.folder);
    if (!moved)
        return fmt::format("Could not move the {} folder to Removed projects: {}", project.folder, moved.error().text());
    return FolderArchived{archive_path / target};
}

void prune_removed_projects(UtcTime now) {
    auto data = app_data_dir();
    if (!data) return;
    std::error_code error;
    fs::directory_iterator listing(*data / RemovedProjectsFolderName, error);
    if (error) return;
    // Collected first and deleted after the listing, so the folder does not change while it is
    // being iterated.
    std::vector<fs::path> expired;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) return;
        auto const& entry = *listing;
        std::error_code kind_error;
        // is_directory follows links, so a link to a folder passes it and needs the second test to
        // be left alone.
        if (!entry.is_directory(kind_error) || entry.is_symlink(kind_error)) continue;
        auto const removed = removed_at(entry);
        // An entry exactly 30 days old stays: at noon on 31 March, one stamped "2026-03-01 120000"
        // is kept and "2026-03-01 115959" goes. An entry whose time cannot be told is kept.
        if (removed && *removed < now - ArchiveKeep) expired.push_back(entry.path());
    }
    for (auto const& path : expired) {
        // Each removal has its own error, so one that fails does not keep the rest from being
        // deleted.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

}  // namespace zvn
