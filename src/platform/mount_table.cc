/*
 * Turns the kernel's mount list into a sorted set of id and mount point pairs. read_mount_table
 * rewinds the caller's descriptor, gathers the text until end of file and hands it to
 * parse_mount_table, which splits the lines and unescapes the mount points. The descriptor is not
 * closed here, so it stays with the caller for the next poll and read.
 */
#include "platform/mount_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace zvn {
namespace {

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and backslash as octal escapes.
std::string unescape_mount_point(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape takes four characters, the backslash and three octal digits: \040 gives 0,
        // then 4, then 4 * 8 + 0 = 32, a space. Anything else keeps its backslash as ordinary
        // text.
        if (text[i] == '\\' && text.size() - i >= 4) {
            int value = 0;
            bool octal = true;
            for (std::size_t k = 1; k <= 3; ++k) {
                char const c = text[i + k];
                octal = octal && c >= '0' && c <= '7';
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

int open_mount_table() { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }

MountTable read_mount_table(int fd) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0) return {};
    char buffer[16 * 1024];
    for (;;) {
        auto const length = ::read(fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        // A failed read drops the text gathered so far, so a partial table is never parsed.
        if (length < 0) return {};
        if (length == 0) break;
        text.append(buffer, static_cast<std::size_t>(length));
    }
    return parse_mount_table(text);
}

MountTable parse_mount_table(std::string_view text) {
    MountTable mounts;
    auto rest = text;
    while (!rest.empty()) {
        auto const end = rest.find('\n');
        auto const line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // "36 35 98:0 /root /mount/point options ...": the id first, the mount point fifth.
        std::array<std::string_view, 5> fields{};
        std::size_t found = 0;
        for (std::size_t at = 0; found < fields.size() && at < line.size();) {
            auto const space = line.find(' ', at);
            auto const stop = space == std::string_view::npos ? line.size() : space;
            fields[found++] = line.substr(at, stop - at);
            at = stop + 1;
        }
        // A line with fewer than five fields is skipped.
        if (found == fields.size()) mounts.insert(Mount{std::string(fields[0]), unescape_mount_point(fields[4])});
    }
    return mounts;
}

}  // namespace zvn
