/*
 * Turns a path text from the page into a real file in two stages: the text is checked without
 * touching the disk, then the joined path and the folder are both resolved and compared. The
 * preview builds on that result and checks type and size again on the file it has opened, because
 * the disk may change between the two steps. Refusals and system errors travel as the error of the
 * std::expected, while an empty optional inside a success means the file has no text to show. The
 * archive functions at the end take no text from the page.
 */
#include "graphics/graphic_lookups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "config/folders.h"
#include "graphics/graphics_layout.h"
#include "platform/os_error.h"

namespace zvn {
namespace {

std::unexpected<std::string> refuse(std::string_view sentence) { return std::unexpected(std::string{sentence}); }

// The page's path split at "/", or none when it could name anything but a file below the folder.
std::optional<std::vector<std::string_view>> checked_segments(std::string_view relative_path) {
    // The explicit length 2 keeps the NUL in the searched set; built from the bare literal, the
    // view would end before it.
    if (relative_path.empty() || relative_path.front() == '/' ||
        relative_path.find_first_of(std::string_view{"\\\0", 2}) != std::string_view::npos) {
        return std::nullopt;
    }
    // The views point into the caller's text and live no longer than it does. A returned list has
    // at least one segment, so back() is valid on it.
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        auto const slash = relative_path.find('/', start);
        // "Holiday/Star.svg" gives "Holiday" (slash at 7), then "Star.svg" from 8 to the end. "a/"
        // gives "a", then an empty segment at 2, which refuses the path.
        auto const segment = relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        segments.push_back(segment);
        if (slash == std::string_view::npos) return segments;
        start = slash + 1;
    }
}

// "svg" in any ASCII letter case after the last dot; ".svg" alone is a hidden name, not an extension.
bool has_svg_extension(std::string_view name) {
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    auto const extension = name.substr(dot + 1);
    return extension.size() == 3 && std::ranges::equal(extension, std::string_view{"svg"}, [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

std::optional<std::filesystem::path> real_path(std::filesystem::path const& path) {
    // With a null buffer realpath allocates the result with malloc, hence free as the deleter. Any
    // failure, a denied permission as well as a missing file, comes back as none.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path{resolved.get()};
}

// Whole components, so that "/home/a/Zelvane2/x.svg" is not inside "/home/a/Zelvane".
bool lies_below(std::filesystem::path const& path, std::filesystem::path const& folder) {
    // The folder must be used up, so that all its components matched, and the path must have some
    // left: the folder is not below itself.
    auto const [rest, folder_end] = std::mismatch(path.begin(), path.end(), folder.begin(), folder.end());
    return folder_end == folder.end() && rest != path.end();
}

// Closes the descriptor on every return of the reader. Keep it to one owner: a copy would close
// the same number twice.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads at most `cap` + 1 bytes through one descriptor, so that a file swapped or grown after the
// size check can neither block the read (a FIFO) nor bring more than the cap into memory.
std::expected<std::optional<std::string>, std::string> read_capped(std::filesystem::path const& path,
                                                                   std::uintmax_t cap) {
    // O_NOFOLLOW makes the open fail if the resolved name has become a link since it was checked.
    Descriptor const file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
    int const fd = file.fd;
    if (fd < 0) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return refuse(NotInGraphicsFolder);
    // The cap itself is still allowed: 3,000,000 bytes are read, 3,000,001 give a success without
    // text.
    if (static_cast<std::uintmax_t>(info.st_size) > cap) return std::optional<std::string>{};
    std::string bytes;
    // The size is only a hint for the allocation; the loop reads until end of file, whatever the
    // size was.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the call before it read anything, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > cap) return std::optional<std::string>{};
    }
    return std::optional<std::string>{std::move(bytes)};
}

}  // namespace

std::expected<std::filesystem::path, std::string> graphic_path_for_command(
    std::filesystem::path const& graphics_folder, std::string_view relative_path) {
    auto const segments = checked_segments(relative_path);
    if (!segments || !has_svg_extension(segments->back())) return refuse(NotInGraphicsFolder);
    auto const joined = join_relative_path(graphics_folder, relative_path);

    // The folder is resolved too: if it is reached through a link, the file's real path would not
    // begin with the folder's given path, and every graphic would be refused.
    auto const folder = real_path(graphics_folder);
    auto const file = folder ? real_path(joined) : std::nullopt;
    if (!file) return refuse(NoLongerInGraphicsFolder);
    if (!lies_below(*file, *folder)) return refuse(NotInGraphicsFolder);
    // realpath also succeeds for a folder named "x.svg", so the type needs its own check.
    struct stat info {};
    if (::stat(file->c_str(), &info) != 0) return refuse(NoLongerInGraphicsFolder);
    if (!S_ISREG(info.st_mode)) return refuse(NotInGraphicsFolder);
    return *file;
}

std::expected<std::optional<std::string>, std::string> read_graphic_preview(
    std::filesystem::path const& graphics_folder, std::string_view relative_path) {
    auto const path = graphic_path_for_command(graphics_folder, relative_path);
    if (!path) return std::unexpected(path.error());
    auto text = read_capped(*path, MaxGraphicPreviewBytes);
    // Passes on both a failure and a success without text; past this line both layers hold a
    // value.
    if (!text || !*text) return text;
    if (!is_valid_utf8(**text)) return std::optional<std::string>{};
    return text;
}

std::expected<std::filesystem::path, std::string> removed_graphics_dir() {
    auto data = app_data_dir();
    if (!data) return std::unexpected(std::move(data.error()));
    return *data / "Removed graphics";
}

std::uint64_t list_removed_graphics() {
    auto const archive = removed_graphics_dir();
    if (!archive) return 0;
    std::error_code error;
    std::filesystem::directory_iterator it(*archive, error);
    std::uint64_t count = 0;
    // A missing archive sets the error at construction and the loop never runs; an error while
    // advancing ends it with the count so far.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code entry_error;
        // Looks at the entry itself, so a link to a file is seen as a link. Its separate error
        // code lets one unreadable entry be skipped without ending the loop.
        auto const type = it->symlink_status(entry_error).type();
        if (!entry_error && type != std::filesystem::file_type::directory &&
            type != std::filesystem::file_type::symlink) {
            ++count;
        }
    }
    return count;
}

}  // namespace zvn
