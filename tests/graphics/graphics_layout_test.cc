/*
 * Checks how library graphics map to relative paths and back, along with the splitting of paths
 * and the order of the list, using in-memory values only. Placing loses information, since
 * collection "A:B" becomes folder "A_B", so the way back goes through a map built from the
 * library's graphics. That map ignores letter case and lets later graphics override earlier ones,
 * which makes the order of the input matter.
 */
#include "graphics/graphics_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/uuid.h"
#include "base/safe_names.h"

namespace zvn {
namespace {

// The tests here depend on name and collection alone; the id is new on each call and the hash is
// filler.
RemoteGraphic graphic(std::string name, std::string collection) {
    return RemoteGraphic{new_uuid_v4(), "00", std::move(name), std::move(collection), std::nullopt};
}

TEST(GraphicsLayout, PlacesLibraryGraphics) {
    struct Case {
        std::string_view name, graphic, collection, path;
    };
    // A slash splits a collection into folders but is replaced in a graphic's name. Each part is
    // then cleaned by itself: "Seasons//Winter" gives "Seasons", "" and "Winter", and the empty
    // part becomes "Folder". Each ".." becomes "Folder" as well, so a path can't leave the root.
    constexpr Case cases[] = {
        {"name sanitised", "Snow/flake", "Holiday", "Holiday/Snow_flake.svg"},
        {"empty name at the root", "", "My Uploads", "Untitled.svg"},
        {"only the exact text is the root", "Logo", "my uploads", "my uploads/Logo.svg"},
        {"nested collection", "Tree", "Seasons/Winter", "Seasons/Winter/Tree.svg"},
        {"doubled slash", "Tree", "Seasons//Winter", "Seasons/Folder/Winter/Tree.svg"},
        {"leading slash", "Tree", "/Winter", "Folder/Winter/Tree.svg"},
        {"trailing slash", "Tree", "Winter/", "Winter/Folder/Tree.svg"},
        {"empty collection", "Tree", "", "Folder/Tree.svg"},
        {"forbidden character", "Tree", "A:B", "A_B/Tree.svg"},
        {"parent folder never climbs", "Tree", "../..", "Folder/Folder/Tree.svg"},
        {"backslash never nests", "Tree", "a\\b", "a_b/Tree.svg"},
        {"a name of dots", "..", "My Uploads", "Untitled.svg"},
        // Placed as "~$draft.svg", the file would be passed over as an office lock file.
        {"a lock file's mark", "~$draft", "My Uploads", "_$draft.svg"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(library_graphic_relative_path(graphic(std::string(c.graphic), std::string(c.collection))), c.path);
    }
}

TEST(GraphicsLayout, LongNamesKeepTheirExtensionWithin255Bytes) {
    std::string name;
    for (int i = 0; i < 100; ++i) name += "日本";  // 600 bytes
    auto const path = library_graphic_relative_path(graphic(name, "My Uploads"));
    // "My Uploads" adds no folder, so the path is the bare file name and its size in bytes can be
    // held against the limit directly. The name has to be cut before the extension, not at its
    // end.
    EXPECT_LE(path.size(), MostNameBytes);
    EXPECT_TRUE(path.ends_with(".svg"));
}

TEST(GraphicsLayout, MapsLocalFoldersToLibraryCollections) {
    auto const map = library_folder_map({graphic("a", "A:B"), graphic("b", "holiday"), graphic("c", "Holiday"),
                                         graphic("d", "My Uploads"), graphic("e", "Grüße")});
    // "A:B" is placed as "A_B", and the look-up ignores case, so "a_b" finds the collection's real
    // name.
    EXPECT_EQ(collection_for_folder("a_b", map), "A:B");
    EXPECT_EQ(collection_for_folder("HOLIDAY", map), "Holiday");  // the last in list order wins
    // "GRÜSSE" lower-cases to "grüsse", which isn't "grüße". Nothing matches, so the folder's own
    // name comes back unchanged.
    EXPECT_EQ(collection_for_folder("GRÜSSE", map), "GRÜSSE");    // lower-casing is not case folding
    EXPECT_EQ(collection_for_folder("grüße", map), "Grüße");
    EXPECT_EQ(collection_for_folder("New", map), "New");
    EXPECT_EQ(collection_for_folder("My Uploads", map), "My Uploads");  // never entered in the map
    EXPECT_EQ(collection_for_folder(std::nullopt, map), "My Uploads");
}

TEST(GraphicsLayout, CollectionMetAgainLaterWinsAgain) {
    // Remembering only the first meeting of each spelling would leave "holiday" as the last one
    // and give the wrong answer.
    auto const map = library_folder_map({graphic("a", "Holiday"), graphic("b", "holiday"), graphic("c", "Holiday")});
    EXPECT_EQ(collection_for_folder("holiday", map), "Holiday");
}

TEST(GraphicsLayout, NamesAndFoldersOfRelativePaths) {
    // The extension is matched in either case and removed once, so "a.svg.svg" keeps one. A file
    // called just ".svg" has an empty name.
    EXPECT_EQ(graphic_name_from_path("Holiday/Snowflake.SVG"), "Snowflake");
    EXPECT_EQ(graphic_name_from_path("a.svg.svg"), "a.svg");
    EXPECT_EQ(graphic_name_from_path("x/readme"), "readme");
    EXPECT_EQ(graphic_name_from_path("x/.svg"), "");
    EXPECT_EQ(relative_folder("a/b/c.svg"), "a/b");
    // A file at the root has no folder, which is different from an empty folder name.
    EXPECT_EQ(relative_folder("c.svg"), std::nullopt);
    EXPECT_EQ(relative_file_name("a/b/c.svg"), "c.svg");
    EXPECT_EQ(join_relative_path("/g", "Holiday/Winter/Tree.svg"), std::filesystem::path("/g/Holiday/Winter/Tree.svg"));
}

TEST(GraphicsLayout, ListsRootFirstThenFoldersByLowerCaseName) {
    struct Row {
        std::optional<std::string> folder;
        std::string name;
    };
    std::vector<Row> rows{{std::nullopt, "b"}, {"Art", "a"}, {std::nullopt, "A"}, {"art", "Zebra"}, {"Art", "apple"},
                          {"Art", "a"}};
    // "Art" and "art" count as one folder, so "Zebra" from "art" sorts after "apple" from "Art".
    std::ranges::stable_sort(rows, graphic_list_order<Row>);
    std::vector<std::string> names;
    // A missing folder prints as nothing, so root rows begin with "/".
    for (auto const& row : rows) names.push_back(row.folder.value_or("") + "/" + row.name);
    EXPECT_EQ(names, (std::vector<std::string>{"/A", "/b", "Art/a", "Art/a", "Art/apple", "art/Zebra"}));
}

}  // namespace
}  // namespace zvn
