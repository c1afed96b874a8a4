#include "graphics/graphics_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "base/sha256.h"
#include "platform/walked_files.h"
#include "support/folder_chain.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

class GraphicsScanTest : public ::testing::Test {
protected:
    fs::path write(std::string const& relative, std::string const& bytes) {
        auto const path = root() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Dates the file an hour back, as a file saved before the scan would be.
    void age(fs::path const& path, std::chrono::seconds by = std::chrono::hours{1}) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - by);
    }

    [[nodiscard]] fs::path root() const { return dir_.path() / "Zelvane"; }
    [[nodiscard]] fs::path dir_path() const { return dir_.path(); }

    static std::vector<std::string> relative_paths(GraphicsScan const& scan) {
        std::vector<std::string> paths;
        for (auto const& file : scan.files) paths.push_back(file.relativePath);
        std::ranges::sort(paths);
        return paths;
    }

private:
    test::TempDir dir_;
};

TEST_F(GraphicsScanTest, ListsReadableSvgFilesOnly) {
    for (auto const* name : {"Logo.SVG", "logo.Svg", "Holiday/Winter/Snowflake.svg", "logo.svgz", "logo.svg.bak",
                             "logo", "png.png", ".hidden.svg", ".cache/inside.svg", "~$sketch.svg", "draft.svg~"})
        write(name, "<svg/>");
    write("blank.svg", "");
    fs::create_directories(root() / "folder.svg");
    fs::create_directories(dir_path() / "elsewhere");
    write("../elsewhere/behind.svg", "<svg/>");
    fs::create_symlink(root() / "Logo.SVG", root() / "Linked.svg");
    fs::create_directory_symlink(dir_path() / "elsewhere", root() / "Junction");

    auto const scan = scan_graphics_folder(root());
    EXPECT_EQ(relative_paths(scan),
              (std::vector<std::string>{"Holiday/Winter/Snowflake.svg", "Logo.SVG", "logo.Svg"}));
    EXPECT_TRUE(scan.tooLarge.empty());
    auto const logo = std::ranges::find(scan.files, std::string("Logo.SVG"), &ScannedGraphic::relativePath);
    ASSERT_NE(logo, scan.files.end());
    EXPECT_EQ(logo->sha256, sha256_hex("<svg/>"));
    EXPECT_EQ(logo->path, root() / "Logo.SVG");
}

TEST_F(GraphicsScanTest, ListsFilesInWalkOrderWhateverThreadStatesThem) {
    // More files in one folder than one task of the pool takes, and folders between files.
    for (int i = 0; i < 300; ++i) write(std::to_string(i) + ".svg", "<svg/>");
    for (auto const* folder : {"A", "A/Inner", "A/Inner/Deeper", "B", "C"})
        for (int i = 0; i < 40; ++i) write(std::string(folder) + "/" + std::to_string(i) + ".svg", "<svg/>");
    write("A/notes.txt", "x");

    // Depth first, each folder in the order the file system lists it.
    std::vector<std::string> expected;
    auto const walk = [&](auto const& self, fs::path const& folder, std::string const& prefix) -> void {
        for (auto const& entry : fs::directory_iterator(folder)) {
            auto const name = entry.path().filename().string();
            auto const relative = prefix.empty() ? name : prefix + "/" + name;
            if (entry.is_directory()) {
                self(self, entry.path(), relative);
            } else if (name.ends_with(".svg")) {
                expected.push_back(relative);
            }
        }
    };
    walk(walk, root(), "");

    std::vector<std::string> listed;
    for (auto const& file : scan_graphics_folder(root()).files) listed.push_back(file.relativePath);
    EXPECT_EQ(listed.size(), 500u);
    EXPECT_EQ(listed, expected);
}

TEST_F(GraphicsScanTest, ListsFilesOverTheLimitApartWithoutReadingThem) {
    auto const at_limit = write("Big/AtLimit.svg", "");
    fs::resize_file(at_limit, MostGraphicBytes);
    auto const over = write("Big/Poster.svg", "");
    fs::resize_file(over, MostGraphicBytes + 1);

    auto const reads = graphic_file_reads();
    auto const scan = scan_graphics_folder(root());
    EXPECT_EQ(relative_paths(scan), std::vector<std::string>{"Big/AtLimit.svg"});
    EXPECT_EQ(scan.tooLarge, std::vector<std::string>{"Big/Poster.svg"});
    EXPECT_EQ(graphic_file_reads() - reads, 1u);
}

TEST_F(GraphicsScanTest, ATreeDeeperThanTheWalkGoesIsCutThereAndSaysWhere) {
    // 1,500 levels: held level by level, such a tree once cost hundreds of megabytes.
    ASSERT_TRUE(test::make_folder_chain(root(), 1'500, "d", "Bottom.svg", "<svg>bottom</svg>"));
    write("d/d/Top.svg", "<svg>top</svg>");
    std::string chain;
    for (std::size_t level = 1; level <= MostFolderDepth + 1; ++level) chain += level == 1 ? "d" : "/d";

    auto const scan = scan_graphics_folder(root());
    EXPECT_EQ(relative_paths(scan), std::vector<std::string>{"d/d/Top.svg"});
    ASSERT_EQ(scan.tooDeep.size(), 1u);
    EXPECT_EQ(scan.tooDeep.front(), chain);
}

TEST_F(GraphicsScanTest, MissingFolderGivesEmptyLists) {
    auto const scan = scan_graphics_folder(root());
    EXPECT_TRUE(scan.files.empty());
    EXPECT_TRUE(scan.tooLarge.empty());
}

TEST_F(GraphicsScanTest, RescanReadsOnlyFilesThatChanged) {
    auto const a = write("a.svg", "<svg>a</svg>");
    auto const b = write("Art/b.svg", "<svg>b</svg>");
    age(a);
    age(b);
    (void)scan_graphics_folder(root());

    auto reads = graphic_file_reads();
    auto scan = scan_graphics_folder(root());
    EXPECT_EQ(graphic_file_reads(), reads) << "an unchanged folder is not read again";
    ASSERT_EQ(scan.files.size(), 2u);
    for (auto const& file : scan.files)  // the keys as answered from memory
        EXPECT_EQ(file.sha256, sha256_hex(file.relativePath == "a.svg" ? "<svg>a</svg>" : "<svg>b</svg>"));

    // Same size, other content, another (old) time: the stamp differs, so the file is read.
    write("a.svg", "<svg>A</svg>");
    age(a, std::chrono::hours{2});
    reads = graphic_file_reads();
    scan = scan_graphics_folder(root());
    EXPECT_EQ(graphic_file_reads() - reads, 1u);
    auto const found = std::ranges::find(scan.files, std::string("a.svg"), &ScannedGraphic::relativePath);
    ASSERT_NE(found, scan.files.end());
    EXPECT_EQ(found->sha256, sha256_hex("<svg>A</svg>"));
}

TEST_F(GraphicsScanTest, FileReplacedUnderItsOldSizeAndTimeIsReadAgain) {
    // `cp -p`, `tar x` and `touch -r` write in place and date the file back; `rsync -t` renames a
    // dated file over it. Either way the size and modification time are the old ones.
    struct Case {
        char const* name;
        bool in_place;
    };
    for (auto const& row : {Case{"written in place", true}, Case{"renamed over it", false}}) {
        SCOPED_TRACE(row.name);
        auto const a = write("a.svg", "<svg>a</svg>");
        age(a);
        (void)scan_graphics_folder(root());
        auto const reads = graphic_file_reads();
        (void)scan_graphics_folder(root());
        ASSERT_EQ(graphic_file_reads(), reads) << "settled: answered from memory";

        auto const time = fs::last_write_time(a);
        auto const written = write(row.in_place ? "a.svg" : "a.svg.part", "<svg>b</svg>");
        fs::last_write_time(written, time);
        if (!row.in_place) fs::rename(written, a);
        auto const scan = scan_graphics_folder(root());
        ASSERT_EQ(scan.files.size(), 1u);
        EXPECT_EQ(scan.files[0].sha256, sha256_hex("<svg>b</svg>"));
        fs::remove(a);
    }
}

TEST_F(GraphicsScanTest, FileModifiedJustBeforeItsScanIsNotTrusted) {
    // Its timestamp may not tell a later edit in the same tick apart, so every scan reads it
    // until its modification time lies clearly before the scan that recorded it.
    auto const fresh = write("fresh.svg", "<svg>1</svg>");
    (void)scan_graphics_folder(root());
    auto reads = graphic_file_reads();
    (void)scan_graphics_folder(root());
    EXPECT_EQ(graphic_file_reads() - reads, 1u);

    // The same size and modification time, other content: still seen.
    auto const stamp = fs::last_write_time(fresh);
    write("fresh.svg", "<svg>2</svg>");
    fs::last_write_time(fresh, stamp);
    auto const scan = scan_graphics_folder(root());
    ASSERT_EQ(scan.files.size(), 1u);
    EXPECT_EQ(scan.files[0].sha256, sha256_hex("<svg>2</svg>"));
}

TEST_F(GraphicsScanTest, DeletedFileLeavesTheCache) {
    auto const a = write("a.svg", "<svg>a</svg>");
    age(a);
    auto const stamp = fs::last_write_time(a);
    (void)scan_graphics_folder(root());
    fs::remove(a);
    EXPECT_TRUE(scan_graphics_folder(root()).files.empty());
    // Put back with the same stamp but other content: it is read, not answered from memory.
    write("a.svg", "<svg>b</svg>");
    fs::last_write_time(a, stamp);
    auto const scan = scan_graphics_folder(root());
    ASSERT_EQ(scan.files.size(), 1u);
    EXPECT_EQ(scan.files[0].sha256, sha256_hex("<svg>b</svg>"));
}

}  // namespace
}  // namespace zvn
