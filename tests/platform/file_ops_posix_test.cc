/*
 * Exercises the rename and existence helpers on real entries in a temporary folder. Contents are
 * read back after each rename attempt, so a file that was replaced, emptied or lost would show up
 * even if the returned result looked right.
 */
#include "platform/file_ops.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

std::string text_of(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RenameNoReplace, MovesToAFreeNameOnlyAndLeavesWhatIsThere) {
    test::TempDir dir;
    auto const path = [&](char const* name) { return dir.path() / name; };
    std::ofstream(path("a"), std::ios::binary) << "a";
    std::ofstream(path("b"), std::ios::binary) << "b";
    fs::create_directory(path("empty"));

    // Plain rename() would overwrite the file "b" and answer EISDIR for the folder, so EEXIST for
    // both shows that a taken name is refused whatever kind of entry holds it.
    for (auto const* taken : {"b", "empty"}) {
        SCOPED_TRACE(taken);
        auto const moved = rename_no_replace(path("a"), path(taken));
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().code, EEXIST);
    }
    EXPECT_EQ(text_of(path("a")), "a");
    EXPECT_EQ(text_of(path("b")), "b");
    EXPECT_TRUE(fs::is_directory(path("empty")));

    ASSERT_TRUE(rename_no_replace(path("a"), path("c")));
    EXPECT_FALSE(entry_exists(path("a")));
    EXPECT_EQ(text_of(path("c")), "a");
}

TEST(EntryExists, SeesFilesFoldersAndBrokenLinks) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    fs::create_directory(dir.path() / "folder");
    // The target is never created, so a check that follows links, as fs::exists does, would answer
    // false for "broken".
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "broken");
    EXPECT_TRUE(entry_exists(dir.path() / "file"));
    EXPECT_TRUE(entry_exists(dir.path() / "folder"));
    EXPECT_TRUE(entry_exists(dir.path() / "broken"));
    EXPECT_FALSE(entry_exists(dir.path() / "nowhere"));
}

}  // namespace
}  // namespace zvn
