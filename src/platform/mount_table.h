#pragma once

// This process's mount table (/proc/self/mountinfo): a mount placed over a folder, or removed from
// it, raises no file event in that folder, but the table reports every change of itself to poll
// as an exceptional condition (POLLPRI).

#include <compare>
#include <set>
#include <string>
#include <string_view>

namespace zvn {

struct Mount {
    std::string id;     // a new mount at the same point has a new id
    std::string point;  // the mount point, unescaped

    friend auto operator<=>(Mount const&, Mount const&) = default;
};

using MountTable = std::set<Mount>;

// The table's descriptor to poll and read, or -1 when it cannot be opened.
[[nodiscard]] int open_mount_table();
// The whole table, read from its start; empty when it cannot be read.
[[nodiscard]] MountTable read_mount_table(int fd);
// One table as the file gives it (exposed for tests).
[[nodiscard]] MountTable parse_mount_table(std::string_view text);

}  // namespace zvn
