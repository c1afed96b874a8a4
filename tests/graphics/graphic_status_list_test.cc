/*
 * Checks the per-graphic status list against a real folder and a saved state file, both inside a
 * temporary directory. A test writes files, fills state_ with tracked and held entries, then calls
 * save() before it lists, since graphic_status_list is given just the folder and reads the state
 * from disk. rows() turns the resulting items into lines of text, so one comparison covers status,
 * fields and order together. The last test needs no folder: it hands ready-made items to the JSON
 * writer.
 */
#include "graphics/graphic_status_list.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "graphics/graphics_state.h"
#include "platform/walked_files.h"
#include "support/permissions_bind.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

class GraphicStatusList : public ::testing::Test {
protected:
    // Not created here, so a test can begin with no folder at all; write() makes it along with the
    // parents of the file.
    [[nodiscard]] fs::path folder() const { return dir_.path() / "Zelvane"; }

    // Writes the file and answers its content key.
    std::string write(std::string_view relative, std::string_view bytes) {
        auto const path = folder() / relative;
        fs::create_directories(path.parent_path());
        // Binary mode keeps the bytes as given, so size and hash match the argument. The unnamed
        // stream closes at the end of this statement, which puts the content on disk before
        // anything lists it.
        std::ofstream(path, std::ios::binary) << bytes;
        return sha256_hex(bytes);
    }
    // Changes state_ in memory and needs no file at the path. Passing the hash of other bytes than
    // those written is how a test gets a "changed" row. The collection is the same for every
    // entry, while the expected rows take their folder from the path.
    void track(std::string path, std::string sha256, std::string name) {
        state_.items.push_back({new_uuid_v4(), std::move(path), std::move(sha256), std::move(name), "Library"});
    }
    void save() { ASSERT_TRUE(save_graphics_state(state_)); }

    std::vector<GraphicListItem> list() {
        auto listed = graphic_status_list(folder());
        // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a
        // value. The error is read only when the check fails, so a good result never has error()
        // called on it.
        EXPECT_TRUE(listed) << listed.error();
        return listed.value_or(std::vector<GraphicListItem>{});
    }
    // "status path name folder size reason" per row, absent values as "-".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (auto const& row : list()) {
            // The size is tested for presence, not for being nonzero: an empty file prints "0",
            // and "-" means the size is unknown.
            out.push_back(std::string{graphic_status_name(row.status)} + " " + row.path + " " + row.name + " " +
                          row.folder.value_or("-") + " " +
                          (row.sizeBytes ? std::to_string(*row.sizeBytes) : std::string{"-"}) + " " +
                          row.reason.value_or("-"));
        }
        return out;
    }

    GraphicsState state_;

private:
    test::TempDir dir_;
    // Declared after dir_ because its value is built from dir_.path(); members are initialised in
    // the order of declaration.
    test::ScopedEnv data_env_{"ZVN_DESKTOP_DATA_DIR", (dir_.path() / "data").string()};
};

TEST_F(GraphicStatusList, NothingTrackedAndNoFolderIsAnEmptyListThatCreatesNothing) {
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(fs::exists(folder()));
    // The variable points the data directory here, so this shows that listing doesn't create the
    // state's directory either.
    EXPECT_FALSE(fs::exists(folder().parent_path() / "data"));
}

TEST_F(GraphicStatusList, EachFileGetsOneStatusAndTrackedFilesThatAreGoneShowAsNotHere) {
    auto const star = write("Star.svg", "<svg>star</svg>");
    track("Star.svg", star, "Star");
    write("Moon.svg", "<svg>moon, edited</svg>");
    // The state has the hash of the text before the edit, so it differs from the file's hash and
    // the row becomes "changed".
    track("Moon.svg", sha256_hex("<svg>moon</svg>"), "Moon");
    auto const copy = write("Copies/Star copy.svg", "<svg>star</svg>");
    // This held entry has the hash of the bytes on disk, so the hold still applies and its reason
    // is shown.
    state_.held.push_back({"Copies/Star copy.svg", copy, "duplicate"});
    write("Copies/Refused.svg", "<svg>edited after it was refused</svg>");
    // Here the held hash is of older bytes. The file has changed since, so the hold no longer
    // counts and the row is "waiting" without a reason.
    state_.held.push_back({"Copies/Refused.svg", sha256_hex("<svg>refused</svg>"), "Not a valid SVG."});
    state_.held.push_back({"Copies/Gone.svg", copy, "duplicate"});  // no file: no row
    // Letter case counts: the tracked path is gone and the file is new.
    write("Holiday/tree.svg", "<svg>tree</svg>");
    track("Holiday/Tree.svg", sha256_hex("<svg>tree</svg>"), "Tree");
    // A tracked file that grew over the limit shows once, as too large.
    write("Poster.svg", std::string(10'000'001, ' '));
    track("Poster.svg", sha256_hex("<svg/>"), "Poster");
    // One byte less than Poster.svg: exactly 10,000,000 bytes is still within the limit.
    write("Exactly.svg", std::string(10'000'000, ' '));
    // An emptied file is not scanned, but it is still here, and the sync keeps its graphic.
    write("Blank.svg", "");
    track("Blank.svg", sha256_hex("<svg>blank</svg>"), "Blank");
    save();

    // Eight files give eight rows, and the missing Holiday/Tree.svg adds the ninth. Files at the
    // root come first, then the folders by name. The two Holiday rows tie once case is ignored,
    // and the file that is here goes before the one that isn't.
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "held Blank.svg Blank - 0 Not synced while the file is empty.",
                          "waiting Exactly.svg Exactly - 10000000 -",
                          "changed Moon.svg Moon - 23 -",
                          "too_large Poster.svg Poster - 10000001 Over the 10 MB limit for one graphic.",
                          "synced Star.svg Star - 15 -",
                          "waiting Copies/Refused.svg Refused Copies 38 -",
                          "held Copies/Star copy.svg Star copy Copies 15 duplicate",
                          "waiting Holiday/tree.svg tree Holiday 15 -",
                          "not_here Holiday/Tree.svg Tree Holiday - -",
                      }));
}

// The list follows the sync: a tracked file still at its path is never shown as deleted, even
// when the scan did not read it; the row says why it is not synced.
TEST_F(GraphicStatusList, TrackedFilesTheScanDidNotReadShowWhyTheyAreNotSynced) {
    write("~$draft.svg", "<svg>draft</svg>");  // placed before such names were changed
    track("~$draft.svg", sha256_hex("<svg>draft</svg>"), "~$draft");
    write("Locked/Star.svg", "<svg>star</svg>");
    track("Locked/Star.svg", sha256_hex("<svg>star</svg>"), "Star");
    // Without any permission bits the folder can't be entered, so the size is unknown too: the row
    // has "-" for it and ends in the system's error text.
    fs::permissions(folder() / "Locked", fs::perms::none);
    track("Gone.svg", sha256_hex("<svg>gone</svg>"), "Gone");
    std::string deep = "d";
    // deep starts as one folder and gains MostFolderDepth more, so with a limit of 100 the file
    // lies 101 folders down, one too many.
    for (std::size_t level = 1; level <= MostFolderDepth; ++level) deep += "/d";
    write(deep + "/Deep.svg", "<svg>deep</svg>");
    track(deep + "/Deep.svg", sha256_hex("<svg>deep</svg>"), "Deep");
    save();

    std::vector<std::string> listed;
    test::with_permissions_binding([&] { listed = rows(); });
    // Given back right after the listing, since the file inside can't be removed while the bits
    // are off.
    fs::permissions(folder() / "Locked", fs::perms::owner_all);
    // Status doesn't lead the order: Gone.svg comes before ~$draft.svg because "g" sorts before
    // "~", though one is "not_here" and the other "held".
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "not_here Gone.svg Gone - - -",
                          "held ~$draft.svg ~$draft - 16 Not synced: the sync leaves out files with this kind of name.",
                          "held " + deep + "/Deep.svg Deep " + deep + " 15 Not synced: it is more than 100 folders deep.",
                          "held Locked/Star.svg Star Locked - Not synced: Permission denied (os error 13)",
                      }));
}

TEST_F(GraphicStatusList, SortsByFolderThenNameIgnoringCaseAndKeepsTiesInOrder) {
    // In plain byte order "Z" comes before "a", so this pair shows that case is ignored.
    write("Zebra.svg", "<svg>z</svg>");
    write("apple.svg", "<svg>a</svg>");
    write("b/x.svg", "<svg>x</svg>");
    write("B/a.svg", "<svg>a2</svg>");
    write("Holiday/Tree.svg", "<svg>t</svg>");
    // Same folder and name as the scanned file: after it, since "not here" rows come last.
    track("Holiday/Tree (1).svg", sha256_hex("<svg>old</svg>"), "Tree");
    save();
    std::vector<std::string> paths;
    for (auto const& row : list()) paths.push_back(row.path);
    ASSERT_EQ(paths.size(), 6u);
    // "b" and "B" are one folder to the order, so their files interleave by name.
    EXPECT_EQ(paths, (std::vector<std::string>{"apple.svg", "Zebra.svg", "B/a.svg", "b/x.svg", "Holiday/Tree.svg",
                                               "Holiday/Tree (1).svg"}));
}

TEST_F(GraphicStatusList, DeletedFolderListsEveryTrackedGraphicAsNotHere) {
    // The hashes are filler, as there is no file to compare them with. The folder is never
    // created, while the state is saved beside it under "data".
    for (auto name : {"a", "b", "c", "d", "e"}) track(std::string{name} + ".svg", sha256_hex(name), name);
    save();
    auto const listed = rows();
    ASSERT_EQ(listed.size(), 5u);
    for (auto const& row : listed) EXPECT_TRUE(row.starts_with("not_here ")) << row;
}

TEST_F(GraphicStatusList, DamagedStateFailsTheWholeList) {
    // A healthy file that must not be listed on its own: the damaged state gives an error instead
    // of a partial list.
    write("Star.svg", "<svg/>");
    auto const state_file = folder().parent_path() / "data" / "graphics-state.json";
    fs::create_directories(state_file.parent_path());
    // Well-formed JSON, but the item's id is no UUID and its other fields are absent, so the
    // failure comes from reading the item.
    std::ofstream(state_file) << R"({"items":[{"id":"x"}]})";
    // Called directly, because list() would count the expected error as a test failure.
    auto const list = graphic_status_list(folder());
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().starts_with("Could not parse " + state_file.string() + ": ")) << list.error();
}

TEST(GraphicListJson, WritesEveryKeyInOrderWithNulls) {
    // The first item leaves out its id, which must come out as null; the second has an id but no
    // folder, size or reason.
    std::vector<GraphicListItem> const items{
        {"a/b/c.svg", "c", "a/b", 12, GraphicStatus::Held, "duplicate"},
        {"Gone.svg", "Gone \"quoted\"", std::nullopt, std::nullopt, GraphicStatus::NotHere, std::nullopt,
         parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8").value()},
    };
    EXPECT_EQ(graphic_list_json(items),
              R"([{"path":"a/b/c.svg","name":"c","folder":"a/b","sizeBytes":12,"status":"held","reason":"duplicate","id":null},)"
              R"({"path":"Gone.svg","name":"Gone \"quoted\"","folder":null,"sizeBytes":null,"status":"not_here","reason":null,)"
              R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}])");
}

}  // namespace
}  // namespace zvn
