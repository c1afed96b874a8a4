#include "platform/font_dirs.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "config/folders.h"
#include "fonts/font_scan.h"
#include "support/font_fixtures.h"
#include "sync/path_compare.h"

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
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, test::dejavu_dir() / "DejaVuSansMono.ttf");
    EXPECT_TRUE(system_font_names().contains("dejavusansmono.ttf"));
}

}  // namespace
}  // namespace zvn
