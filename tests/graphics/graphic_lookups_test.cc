/*
 * Checks how a relative path sent with a command is resolved to an SVG file in the graphics
 * folder, how a preview text is read through the same path rules, and how archived files are
 * counted. Each test builds real files and links below a temporary root, with the graphics folder,
 * the data folder and any outside files next to each other. The tests keep two refusals apart: one
 * for paths that are not acceptable, one for acceptable paths with nothing there.
 */
#include "graphics/graphic_lookups.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

class GraphicLookups : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so folder() can already use dir_.
    GraphicLookups() { fs::create_directories(folder()); }

    [[nodiscard]] fs::path dir_path() const { return dir_.path(); }
    [[nodiscard]] fs::path folder() const { return dir_.path() / "Zelvane"; }
    [[nodiscard]] fs::path data() const { return dir_.path() / "data"; }

    static void write(fs::path const& path, std::string_view bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Folds both outcomes into one string. A path accepted by mistake then shows up in the failed
    // comparison together with the file it led to.
    [[nodiscard]] std::string refusal(std::string_view relative) const {
        auto const found = graphic_path_for_command(folder(), relative);
        return found ? std::string{"accepted "} + found->string() : found.error();
    }

private:
    test::TempDir dir_;
    // Must stay below dir_: its initialiser calls data(), which reads the path of dir_.
    test::ScopedEnv data_env_{"ZVN_DESKTOP_DATA_DIR", data().string()};
};

TEST_F(GraphicLookups, MalformedPathsAreRefusedWhateverTheFolderHolds) {
    // Every target exists, so a refusal here cannot come from the file system.
    write(folder() / "a.svg", "<svg/>");
    write(folder() / "b.svg", "<svg/>");
    write(folder() / "a" / "b.svg", "<svg/>");
    write(dir_path() / "outside.svg", "<svg/>");
    // The explicit lengths keep the zero byte inside the view: 5 + 1 + 4 = 10 for the first, 1 + 1
    // + 6 = 8 for the second. Read as a C string, the first would end at a.svg, a file that
    // exists.
    std::string_view const paths[] = {
        "", "../outside.svg", "a/../b.svg", "./a.svg", "a//b.svg", "a/", "/a.svg", "a\\b.svg",
        std::string_view{"a.svg\0.svg", 10}, std::string_view{"a\0/b.svg", 8},
    };
    for (auto path : paths) {
        SCOPED_TRACE(std::string{path});
        EXPECT_EQ(refusal(path), NotInGraphicsFolder);
    }
}

TEST_F(GraphicLookups, OnlySvgFilesInAnyLetterCaseAreAccepted) {
    // ".svg" is a name without an extension, not an empty name with one, so it is refused like
    // "cat".
    for (auto name : {"Cat.SVG", "cat.svgz", "cat", "cat.svg.txt", ".svg", "cat."}) write(folder() / name, "<svg/>");
    // A folder with the right ending is refused too, so the kind of the entry counts and not just
    // its name.
    fs::create_directories(folder() / "Album.svg");
    EXPECT_EQ(refusal("Cat.SVG"), "accepted " + (folder() / "Cat.SVG").string());
    for (auto path : {"cat.svgz", "cat", "cat.svg.txt", ".svg", "cat.", "Album.svg"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(refusal(path), NotInGraphicsFolder);
    }
}

TEST_F(GraphicLookups, MissingFilesAndFoldersAreNoLongerThere) {
    write(folder() / "Holiday" / "Tree.svg", "<svg/>");
    EXPECT_EQ(refusal("gone.svg"), NoLongerInGraphicsFolder);
    EXPECT_EQ(refusal("Nowhere/gone.svg"), NoLongerInGraphicsFolder);
    // Linux names are case-sensitive: another spelling is another (absent) file.
    EXPECT_EQ(refusal("holiday/tree.svg"), NoLongerInGraphicsFolder);
    EXPECT_EQ(refusal("Holiday/Tree.svg"), "accepted " + (folder() / "Holiday" / "Tree.svg").string());
    // With the whole folder gone the answer is the same as for a single missing file, not an error
    // of another sort.
    fs::remove_all(folder());
    EXPECT_EQ(refusal("Holiday/Tree.svg"), NoLongerInGraphicsFolder);
}

TEST_F(GraphicLookups, LinksAreJudgedByWhereTheyLead) {
    write(dir_path() / "secret.svg", "<svg/>");
    write(folder() / "real.svg", "<svg/>");
    fs::create_symlink(dir_path() / "secret.svg", folder() / "escape.svg");
    // Here the link is a folder in the middle of the path. "up/secret.svg" looks harmless as text,
    // so only following the links shows that it leaves the folder.
    fs::create_symlink(dir_path(), folder() / "up");
    fs::create_symlink(folder() / "real.svg", folder() / "alias.svg");
    fs::create_symlink(folder() / "missing.svg", folder() / "dangling.svg");
    // A sibling folder whose name starts like the graphics folder is still outside it.
    write(dir_path() / "Zelvane2" / "x.svg", "<svg/>");
    // Comparing the paths as plain text would accept this one, because ".../Zelvane2/x.svg" begins
    // with ".../Zelvane".
    fs::create_symlink(dir_path() / "Zelvane2" / "x.svg", folder() / "sibling.svg");

    EXPECT_EQ(refusal("escape.svg"), NotInGraphicsFolder);
    EXPECT_EQ(refusal("up/secret.svg"), NotInGraphicsFolder);
    EXPECT_EQ(refusal("sibling.svg"), NotInGraphicsFolder);
    // The link leads to a place inside the folder, so it counts as missing and not as outside.
    EXPECT_EQ(refusal("dangling.svg"), NoLongerInGraphicsFolder);
    // The accepted path is the file the link leads to, not the link itself.
    EXPECT_EQ(refusal("alias.svg"), "accepted " + (folder() / "real.svg").string());

    // A graphics folder that is itself a link is resolved before the comparison.
    fs::create_directory_symlink(folder(), dir_path() / "Linked");
    auto const through_link = graphic_path_for_command(dir_path() / "Linked", "real.svg");
    ASSERT_TRUE(through_link) << through_link.error();
    EXPECT_EQ(*through_link, folder() / "real.svg");
}

TEST_F(GraphicLookups, PreviewIsTheTextOfSmallUtf8Files) {
    // The limit is inclusive: a file of exactly this size still has a preview, one byte more has
    // none.
    std::string const at_limit(MaxGraphicPreviewBytes, 'a');
    write(folder() / "limit.svg", at_limit);
    write(folder() / "over.svg", at_limit + "a");
    // The bytes ff and fe never occur in UTF-8. The length of 10 keeps the zero bytes, at the
    // first of which the literal would otherwise end.
    write(folder() / "utf16.svg", std::string_view{"\xff\xfe<\0s\0v\0g\0", 10});
    write(folder() / "empty.svg", "");
    write(folder() / "café.svg", "<svg><title>café</title></svg>");

    struct Case {
        std::string_view path;
        // No value means the file is there but has no text to show. An empty file differs from
        // that: its text is the empty string.
        std::optional<std::string> text;
    };
    Case const cases[] = {
        {"limit.svg", at_limit},
        {"over.svg", std::nullopt},
        {"utf16.svg", std::nullopt},
        {"empty.svg", std::string{}},
        {"café.svg", "<svg><title>café</title></svg>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string{c.path});
        auto const preview = read_graphic_preview(folder(), c.path);
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_EQ(*preview, c.text);
    }
    // A refused path is an error, not a missing preview, and carries the same messages as the
    // command lookup.
    EXPECT_EQ(read_graphic_preview(folder(), "../limit.svg").error(), NotInGraphicsFolder);
    EXPECT_EQ(read_graphic_preview(folder(), "gone.svg").error(), NoLongerInGraphicsFolder);
}

TEST_F(GraphicLookups, ArchiveCountsFilesOnlyAndIsZeroWhenMissing) {
    EXPECT_EQ(removed_graphics_dir().value(), data() / "Removed graphics");
    // Nothing has created the archive folder yet, so a missing folder counts as empty.
    EXPECT_EQ(list_removed_graphics(), 0u);

    auto const archive = data() / "Removed graphics";
    for (auto name : {"20260101-120000-a.svg", "20260101-120000-b.svg", "20260102-080000-c.svg", "notes.txt"}) {
        write(archive / name, "x");
    }
    fs::create_directories(archive / "Old");
    write(archive / "Old" / "inner.svg", "x");
    fs::create_symlink(archive / "notes.txt", archive / "link.svg");
    // The three dated files and notes.txt, so the extension plays no part. The folder Old, the
    // file inside it and the link are not counted.
    EXPECT_EQ(list_removed_graphics(), 4u);
}

}  // namespace
}  // namespace zvn
