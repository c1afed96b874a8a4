/*
 * Checks which font files a scan of the user's font folder finds, in what order it lists them, and
 * which of them are chosen for sync. The fixture points the font and data folders at a temporary
 * directory through environment variables, so the scan, the managed-font manifest and the
 * description cache work on files the tests write. Scans walk the folder, describe each font, sort
 * the result and drop neighbouring copies. The remaining tests cover the selection rules, the
 * per-file limit and the lookup of system fonts by name.
 */
#include "fonts/font_scan.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "config/config_store.h"
#include "support/folder_chain.h"
#include "support/font_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

struct FontScan : ::testing::Test {
    test::TempDir root;
    // The order of these members matters: the folders are built from root, and the environment
    // variables from the folders.
    fs::path fonts = root.path() / "fonts";
    fs::path data = root.path() / "data";
    test::ScopedEnv font_env{"ZVN_USER_FONT_DIR", fonts.string()};
    test::ScopedEnv data_env{"ZVN_DESKTOP_DATA_DIR", data.string()};
    std::string const mono = test::dejavu("DejaVuSansMono.ttf");

    // Name record 1 is the family name, which the scan sorts by.
    std::string named(std::string const& family, std::uint32_t salt = 0) {
        return test::variant(test::with_names(mono, {{1, family}}), salt);
    }
    std::vector<std::string> file_names(std::vector<LocalFont> const& list) {
        std::vector<std::string> out;
        for (auto const& font : list) out.push_back(font.fileName);
        return out;
    }
    // Replaces the manifest with one that lists this file alone. The hash is not that of the file,
    // so a test using this depends on the path to recognise the font. It returns void because
    // ASSERT_TRUE needs that.
    void manage(fs::path const& path) {
        ManagedFont font;
        font.path = path.string();
        font.sha256 = "x";
        ASSERT_TRUE(save_managed_fonts(ManagedManifest{{font}}));
    }
};

TEST_F(FontScan, ATreeDeeperThanTheWalkGoesIsCutThere) {
    // Bottom.ttf lies below 1,500 nested folders, Top.ttf only two deep in the same chain. The
    // scan still succeeds and returns what it reached, so one overlong branch does not cost the
    // user the other fonts.
    ASSERT_TRUE(test::make_folder_chain(fonts, 1'500, "d", "Bottom.ttf", named("Bottom")));
    test::write_bytes(fonts / "d" / "d" / "Top.ttf", named("Top"));
    auto const list = scan_local_fonts(false);
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(file_names(*list), std::vector<std::string>{"Top.ttf"});
}

TEST_F(FontScan, MissingFolderIsEmptyEvenWithADamagedManifest) {
    // The manifest is read only once the font folder exists. Without the folder the damage goes
    // unnoticed, and with it the scan fails instead of treating managed fonts as the user's own.
    test::write_bytes(data / "managed-fonts.json", "{ damaged");
    auto list = scan_local_fonts(false);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());

    fs::create_directories(fonts);
    EXPECT_FALSE(scan_local_fonts(false));
}

// The sort keys are "aardvark.ttf", "alpha" twice and "beta", the file name standing in where
// there is no family. The extension is matched in any case, so UPPER.TTF is found and gets the
// format "ttf", while a file with a font's extension but no font inside is left out without
// failing the scan.
TEST_F(FontScan, FindsFontsInSubfoldersAndSortsByLowerCasedFamilyThenFileName) {
    test::write_bytes(fonts / "sub" / "UPPER.TTF", named("beta"));
    test::write_bytes(fonts / "z.ttf", named("Alpha"));
    test::write_bytes(fonts / "y.otf", named("alpha", 1));
    test::write_bytes(fonts / "Aardvark.ttf", test::with_names(mono, {}));  // no family: sorts by file name
    test::write_bytes(fonts / "readme.txt", "not a font");
    test::write_bytes(fonts / "broken.ttf", "not a font either");

    auto list = scan_local_fonts(false);
    ASSERT_TRUE(list);
    auto names = file_names(*list);
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "Aardvark.ttf");
    // "Alpha" and "alpha" share a key; their relative order is the walk's.
    EXPECT_EQ((std::set<std::string>{names[1], names[2]}), (std::set<std::string>{"z.ttf", "y.otf"}));
    EXPECT_EQ(names[3], "UPPER.TTF");
    EXPECT_EQ(list->back().format, "ttf");
}

TEST_F(FontScan, WalksALargeFolderInTheOrderItListsItsEntries) {
    // More font files than are read one at a time, with subfolders among them: the walk keeps the
    // folders' own order, depth first, which decides among fonts of one family.
    test::write_bytes(fonts / "f0.ttf", named("Same"));
    // Hard links give 80 names to one set of bytes, which makes a large folder cheap to build.
    for (int i = 1; i < 80; ++i) fs::create_hard_link(fonts / "f0.ttf", fonts / ("f" + std::to_string(i) + ".ttf"));
    for (int i = 0; i < 3; ++i) {
        fs::create_directories(fonts / ("sub" + std::to_string(i)));
        fs::create_hard_link(fonts / "f0.ttf", fonts / ("sub" + std::to_string(i)) / "g.ttf");
    }
    // The directory iterator promises no particular order, so the expected order is taken from the
    // folder itself and neither list is sorted.
    std::vector<std::string> listed;
    for (auto const& entry : fs::recursive_directory_iterator(fonts))
        if (entry.is_regular_file()) listed.push_back(entry.path().string());

    // The walk comes before sorting and before copies are dropped, so all 83 names of the one file
    // must appear.
    auto walk = walk_font_folder(fonts, true, [] { return load_managed_fonts(); });
    ASSERT_TRUE(walk);
    std::vector<std::string> walked;
    for (auto const& scanned : *walk) walked.push_back(scanned.described->font.path.string());
    EXPECT_EQ(walked, listed);
}

TEST_F(FontScan, DropsOnlyNeighbouringCopiesOfOneFile) {
    auto const same = named("Same");
    test::write_bytes(fonts / "a.ttf", same);
    test::write_bytes(fonts / "b.ttf", same);  // same family and bytes: neighbours, one stays
    auto const other = named("Other");
    test::write_bytes(fonts / "c.ttf", other);
    // Without a family this file sorts as "d.ttf", ahead of "other" and "same". The four files
    // become three, as only a.ttf and b.ttf have equal bytes next to each other.
    test::write_bytes(fonts / "d.ttf", test::with_names(other, {}));  // different bytes

    auto list = scan_local_fonts(true);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 3u);
    EXPECT_EQ(std::ranges::count(*list, sha256_hex(same), &LocalFont::sha256), 1);
}

TEST_F(FontScan, LeavesManagedFontsOutUnlessAskedAndKeepsTheirCachedDescription) {
    test::write_bytes(fonts / "mine.ttf", named("Mine"));
    test::write_bytes(fonts / "managed.ttf", named("Managed"));
    manage(fonts / "managed.ttf");

    EXPECT_EQ(file_names(*scan_local_fonts(false)), std::vector<std::string>{"mine.ttf"});
    // The first scan has described mine.ttf by now, so the full scan should add one read, for
    // managed.ttf.
    auto const reads = font_file_reads();
    EXPECT_EQ(file_names(*scan_local_fonts(true)), (std::vector<std::string>{"managed.ttf", "mine.ttf"}));
    auto const after_full = font_file_reads();
    (void)scan_local_fonts(false);
    (void)scan_local_fonts(true);
    EXPECT_EQ(font_file_reads(), after_full);  // the snapshot's scan does not prune the managed entry
    EXPECT_EQ(after_full, reads + 1);          // only the managed file was new to the cache

    auto found = find_local_font(sha256_hex(named("Mine")));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fileName, "mine.ttf");
    // The font is on disk and in the cache, but the lookup covers only the user's own fonts and
    // reports a managed one as gone.
    auto managed = find_local_font(sha256_hex(named("Managed")));
    ASSERT_FALSE(managed);
    EXPECT_EQ(managed.error(), "That local font is no longer available. Scan again and retry.");
}

TEST_F(FontScan, TellsManagedPathsOnlyDirectlyInTheFontFolder) {
    struct Case {
        char const* name;
        fs::path path;
        bool managed;
    };
    // The parent folder is compared as a path, not as text: "fonts//a.ttf" has the same parent as
    // "fonts/a.ttf", and "fonts2" does not count although its name begins with "fonts".
    Case const cases[] = {
        {"directly inside", fonts / "a.ttf", true},
        {"doubled separators", fs::path(fonts.string() + "//a.ttf"), true},
        {"one folder deeper", fonts / "sub" / "a.ttf", false},
        {"a sibling folder", root.path() / "fonts2" / "a.ttf", false},
        {"no parent", "a.ttf", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_managed_font_path(c.path), c.managed);
    }
}

TEST(FontSelection, ExplicitChoiceWinsThenSyncAllSkipsExcludedAndCatalogFonts) {
    // "chosen" is in all three sets, so its cases show that an explicit choice is decided first.
    // The exclusion and the catalog matter only for fonts picked up by syncing everything.
    AppConfig config;
    config.selectedLocalFontHashes = {"chosen"};
    config.excludedLocalFontHashes = {"chosen", "excluded"};
    config.remoteFontHashes = {"chosen", "remote"};
    struct Case {
        char const* sha;
        bool sync_all;
        bool selected;
    };
    Case const cases[] = {
        {"chosen", false, true}, {"chosen", true, true},    {"other", false, false},
        {"other", true, true},   {"excluded", true, false}, {"remote", true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.sha) + (c.sync_all ? " with sync all" : ""));
        config.syncAllFonts = c.sync_all;
        EXPECT_EQ(font_selected_for_sync(config, c.sha), c.selected);
    }
}

TEST(FontSelection, PerFileLimitNeverExceedsFiftyMegabytes) {
    // Zero means that the plan sets no limit of its own, which leaves the general one of 50 * 1024
    // * 1024 = 52,428,800 bytes. A plan can lower that but not raise it.
    EXPECT_EQ(font_file_limit(0), 52'428'800u);
    EXPECT_EQ(font_file_limit(1), 1u);
    EXPECT_EQ(font_file_limit(52'428'799), 52'428'799u);
    EXPECT_EQ(font_file_limit(100'000'000), 52'428'800u);
    EXPECT_EQ(limit_in_megabytes(52'428'800), 50u);
    // One byte over a megabyte is shown as 2, since the size is rounded up.
    EXPECT_EQ(limit_in_megabytes(1'048'577), 2u);
}

TEST(SystemFonts, NamesEveryEntryBelowTheFoldersLowerCased) {
    test::TempDir dir;
    test::write_bytes(dir.path() / "truetype" / "Arial.TTF", "x");
    // A folder with a font's name is listed as well, because names are collected from every entry
    // without looking at its type.
    fs::create_directories(dir.path() / "Folder.ttf");
    // A folder that does not exist adds no names and does not disturb the others.
    auto const names = system_font_names({dir.path(), dir.path() / "absent"});
    EXPECT_TRUE(names.contains("arial.ttf"));
    EXPECT_TRUE(names.contains("folder.ttf"));
    EXPECT_TRUE(names.contains("truetype"));
    // The lookup takes the lower-cased name and returns the path with the spelling found on disk,
    // which a case-sensitive file system needs to open it.
    EXPECT_EQ(find_system_font("arial.ttf", {dir.path()}), dir.path() / "truetype" / "Arial.TTF");
    EXPECT_FALSE(find_system_font("arial.otf", {dir.path()}));
}

}  // namespace
}  // namespace zvn
