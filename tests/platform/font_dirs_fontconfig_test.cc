/*
 * Checks the font folders read from fontconfig, first with the machine's own configuration and
 * then with a private one named by FONTCONFIG_FILE. The second test counts configuration loads to
 * show that repeated queries and a cache refresh share one parsed configuration until the file
 * changes.
 */
#include "platform/font_dirs.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/path_compare.h"
#include "config/folders.h"
#include "fonts/font_scan.h"
#include "support/font_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

// The machine's own fontconfig configuration, as a user's desktop has it: Debian's names
// /usr/share/fonts, where fonts-dejavu-core puts its files.
TEST(FontDirsFontconfig, NamesTheFoldersThatHoldTheSystemFonts) {
    auto const dirs = fontconfig_font_dirs();
    EXPECT_TRUE(std::ranges::any_of(dirs, [](auto const& dir) { return path_is_within(test::dejavu_dir(), dir); }))
        << "no configured font folder holds " << test::dejavu_dir();

    // So a managed font may not take a system font's name, in any letter case.
    auto const found = find_system_font("DEJAVUSANSMONO.ttf", system_font_dirs());
    // The query differs from the file on disk in letter case, yet the path that comes back has the
    // disk's spelling. The set of names holds lower case, so a name must be lowered before it is
    // looked up there.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, test::dejavu_dir() / "DejaVuSansMono.ttf");
    EXPECT_TRUE(system_font_names().contains("dejavusansmono.ttf"));
}

TEST(FontDirsFontconfig, ParsesTheConfigurationOnceUntilItChanges) {
    test::TempDir root;
    auto const file = root.path() / "fonts.conf";
    auto const configure = [&](std::string const& dir) {
        test::write_bytes(file, "<fontconfig><dir>" + dir + "</dir><cachedir>" + (root.path() / "cache").string() +
                                    "</cachedir></fontconfig>");
    };
    configure("/first");
    test::ScopedEnv env{"FONTCONFIG_FILE", file.string()};

    EXPECT_EQ(fontconfig_font_dirs(), std::vector<std::filesystem::path>{"/first"});
    // A baseline, not an expected 1: other tests in the same process may have loaded a
    // configuration already.
    auto const loads = fontconfig_config_loads();
    EXPECT_EQ(fontconfig_font_dirs(), std::vector<std::filesystem::path>{"/first"});
    EXPECT_TRUE(refresh_fontconfig_cache(root.path()));
    // The refresh may still be running when the call above returns, so the cache folder is
    // inspected only after this wait.
    EXPECT_TRUE(wait_for_fontconfig_refreshes());
    EXPECT_FALSE(std::filesystem::is_empty(root.path() / "cache"));
    EXPECT_EQ(fontconfig_config_loads(), loads);

    // The path stays the same and only the content changes. The new folder name is also longer, so
    // the file's size differs even if both writes get the same timestamp.
    configure("/second/folder");
    EXPECT_EQ(fontconfig_font_dirs(), std::vector<std::filesystem::path>{"/second/folder"});
    EXPECT_EQ(fontconfig_config_loads(), loads + 1);
}

}  // namespace
}  // namespace zvn
