/*
 * Checks the parsing of mount table text into pairs of id and mount point, then the reading of the
 * live table through a descriptor.
 */
#include "platform/mount_table.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace zvn {
namespace {

TEST(MountTable, ReadsEachMountsIdAndUnescapedPoint) {
    // Escapes are three octal digits: \040 is 32, a space, and \134 is 92, a backslash. In \08o
    // the 8 is not octal, so the text stays as it is. The short line yields no entry.
    auto const table = parse_mount_table(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:35 / /media/user/My\\040Drive rw,nosuid - vfat /dev/sdb1 rw\n"
        "41 22 0:36 / /mnt/back\\134slash\\011tab rw - tmpfs tmpfs rw\n"
        "short line\n"
        "42 22 0:37 / /mnt/not\\08octal rw - tmpfs tmpfs rw");
    EXPECT_EQ(table, (MountTable{{"22", "/"},
                                 {"40", "/media/user/My Drive"},
                                 {"41", "/mnt/back\\slash\ttab"},
                                 {"42", "/mnt/not\\08octal"}}));
}

TEST(MountTable, ReadsThisProcesssTableFromItsStartEveryTime) {
    int const fd = open_mount_table();
    ASSERT_GE(fd, 0);
    auto const first = read_mount_table(fd);
    EXPECT_TRUE(std::ranges::any_of(first, [](Mount const& mount) { return mount.point == "/"; }));
    // The first read moves the descriptor's offset, so without a return to the start this one
    // would miss entries.
    EXPECT_EQ(read_mount_table(fd), first);
    ::close(fd);
}

}  // namespace
}  // namespace zvn
