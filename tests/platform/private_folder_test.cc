/*
 * Checks that a private folder ends up with mode 0700, whether it had to be created with its
 * parents or existed with wider permissions, and that a file in the way gives an error.
 */
#include "platform/private_folder.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission bits.
fs::perms mode_of(fs::path const& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(PrivateFolder, CreatesOrTightensTheFolderToOwnerOnly) {
    test::TempDir dir;
    auto const fresh = dir.path() / "share" / "app" / "logs";
    ASSERT_TRUE(make_private_folder(fresh));
    EXPECT_EQ(mode_of(fresh), fs::perms::owner_all);

    auto const open_to_all = dir.path() / "old";
    fs::create_directory(open_to_all);
    fs::permissions(open_to_all, fs::perms::all);
    ASSERT_TRUE(make_private_folder(open_to_all));
    EXPECT_EQ(mode_of(open_to_all), fs::perms::owner_all);

    std::ofstream(dir.path() / "file") << "x";
    EXPECT_EQ(make_private_folder(dir.path() / "file"), std::unexpected(std::string("Not a directory (os error 20)")));
    // Here the file is the parent.
    EXPECT_EQ(make_private_folder(dir.path() / "file" / "logs"),
              std::unexpected(std::string("Not a directory (os error 20)")));
}

}  // namespace
}  // namespace zvn
