/*
 * Checks how a folder is recognised again by device, inode and file system id, and how folders
 * below an opened root are reached without leaving it. The identity tests need no disk: they
 * compare hand-made values and their text form. The folder test builds a real tree, opens its root
 * once and resolves relative paths from that handle.
 */
#include "platform/open_folder.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

TEST(FolderIdentity, IsTheFileSystemsIdAndInodeWhereItHasAnIdElseTheDevices) {
    FolderIdentity const before{.device = 2049, .inode = 77, .fileSystem = 0xabcdef};
    FolderIdentity const noId{.device = 2049, .inode = 77, .fileSystem = 0};
    struct Case {
        char const* name;
        FolderIdentity then;
        FolderIdentity now;
        bool same;
    };
    // With an id on both sides, id and inode decide: device 2049 turning into 2065 is still the
    // same folder. Once either side has id 0, device and inode decide instead.
    for (auto const& row : {
             Case{"unchanged", before, before, true},
             Case{"another inode (replaced, or a mount point)", before, {2049, 78, 0xabcdef}, false},
             Case{"same drive under another device number", before, {2065, 77, 0xabcdef}, true},
             Case{"another drive on the same device number", before, {2049, 77, 0x123456}, false},
             Case{"another device and file system", before, {2065, 77, 0x123456}, false},
             Case{"no id: same device and inode", noId, noId, true},
             Case{"no id: another device", noId, {2050, 77, 0}, false},
             Case{"no id: another inode", noId, {2049, 78, 0}, false},
             Case{"an id on one side only: the devices decide", noId, before, true},
             Case{"an id on one side only, another device", noId, {2050, 77, 0xabcdef}, false},
         }) {
        EXPECT_EQ(same_folder(row.then, row.now), row.same) << row.name;
        // The answer must not depend on the order, which matters most where only one side has an
        // id.
        EXPECT_EQ(same_folder(row.now, row.then), row.same) << row.name << " (reversed)";
    }
}

TEST(FolderIdentity, ReadsBackWhatItWritesAndNothingElse) {
    // The inode is 2^64 - 1, so the text has to carry the full unsigned range both ways.
    FolderIdentity const identity{.device = 2049, .inode = 18446744073709551615u, .fileSystem = 42};
    EXPECT_EQ(to_string(identity), "2049:18446744073709551615:42");
    EXPECT_EQ(parse_folder_identity(to_string(identity)), identity);
    for (auto const* bad : {"", "1:2", "1:2:3:4", "1::3", "a:2:3", "1:2:3 ", "-1:2:3"})
        EXPECT_FALSE(parse_folder_identity(bad)) << bad;
}

TEST(OpenFolder, OpensFoldersBelowWithoutFollowingLinks) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "root" / "real");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "root" / "link");
    auto const root = open_folder(dir.path() / "root");
    ASSERT_TRUE(root);

    EXPECT_TRUE(open_folder_below(*root, "real"));
    // Passing file operations is what permits creating: both "new" and "deeper" are made here,
    // while "missing" below is an error without them.
    auto const made = open_folder_below(*root, "real/new/deeper", &posix_file_ops());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->path(), dir.path() / "root" / "real" / "new" / "deeper");
    EXPECT_TRUE(fs::is_directory(dir.path() / "root" / "real" / "new" / "deeper"));
    EXPECT_FALSE(open_folder_below(*root, "missing"));

    auto const linked = open_folder_below(*root, "link/inside", &posix_file_ops());
    ASSERT_FALSE(linked);
    // The error names the link itself, not the whole path that was asked for.
    EXPECT_EQ(linked.error(), (dir.path() / "root" / "link").string() + " is a link: nothing is placed through a link.");
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "inside"));
    for (auto const* out : {"..", "real/../..", ".", "real//x"}) EXPECT_FALSE(open_folder_below(*root, out)) << out;
}

}  // namespace
}  // namespace zvn
