/*
 * Describes font files from DejaVu fonts that are altered on the fly: names, faces, format, size
 * and hash, and the JSON form sent to the page. A path goes in together with its file version, and
 * the description comes from memory when that version is unchanged. The cache tests prove this
 * through font_file_reads(), a counter shared by the whole process, so they compare differences
 * and not totals. Each test writes into its own temporary folder, which keeps cached entries from
 * one test out of another's way.
 */
#include "fonts/font_description.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json_io.h"
#include "base/path_compare.h"
#include "base/sha256.h"
#include "fonts/font_faces.h"
#include "platform/file_version.h"
#include "support/font_fixtures.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using test::NameEntry;

// Takes the version anew on each call, as a caller scanning the disk would, so a changed file is
// noticed.
std::optional<LocalFont> describe(fs::path const& path) { return describe_font_file(path, file_version_of(path)); }

TEST(ContentKey, IsLowerCaseHexSha256) {
    // Later tests use sha256_hex to work out the hash they expect, so it is first pinned here to
    // known digests.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FontDescription, PrefersTypographicNamesAndHashesTheWholeFile) {
    test::TempDir dir;
    auto const bytes = test::dejavu("DejaVuSansCondensed.ttf");
    // Keeps the bytes that were written, so size and hash can be compared with the whole file and
    // not just with the tables that hold names.
    test::write_bytes(dir.path() / "DejaVuSansCondensed.ttf", bytes);

    auto font = describe(dir.path() / "DejaVuSansCondensed.ttf");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->familyName, "DejaVu Sans");  // ID 16, not ID 1 "DejaVu Sans Condensed"
    EXPECT_EQ(font->styleName, "Condensed");     // ID 17, not ID 2 "Book"
    EXPECT_EQ(font->fullName, "DejaVu Sans Condensed");
    EXPECT_EQ(font->postscriptName, "DejaVuSansCondensed");
    // Lists the chosen family only; the ID 1 name that lost to ID 16 is not added.
    EXPECT_EQ(font->familyNames, std::vector<std::string>{"DejaVu Sans"});
    EXPECT_EQ(font->faceCount, 1u);
    EXPECT_EQ(font->format, "ttf");
    EXPECT_EQ(font->sizeBytes, bytes.size());
    EXPECT_EQ(font->sha256, sha256_hex(bytes));
    EXPECT_EQ(font->path, dir.path() / "DejaVuSansCondensed.ttf");
}

TEST(FontDescription, ChoosesNameRecordsByIdThenLanguage) {
    struct Case {
        char const* name;
        std::vector<NameEntry> records;
        std::optional<std::string> family;
        std::optional<std::string> style;
    };
    // Each record gives name ID, text, language, platform and encoding. A record without a
    // language is US English (1033); 1031 is German and 1036 French. The ID is compared first and
    // the language only among records of the same ID, which is why a French ID 16 beats an English
    // ID 1. Blank text counts as no record at all.
    Case const cases[] = {
        {"white space is stripped", {{1, "  Spaced Family \t"}}, "Spaced Family", std::nullopt},
        {"blank ID 16 in every language falls back to ID 1",
         {{16, "   "}, {16, " ", 1031}, {1, "Legacy"}},
         "Legacy",
         std::nullopt},
        {"only a German record", {{1, "Schrift", 1031}}, "Schrift", std::nullopt},
        {"ID 16 in French beats ID 1 in US English", {{1, "English", 1033}, {16, "Francais", 1036}}, "Francais", std::nullopt},
        {"US English beats an earlier language", {{1, "Deutsch", 1031}, {1, "English"}}, "English", std::nullopt},
        {"Macintosh records are not read", {{1, "Mac", 0, 1, 0}, {1, "Win"}}, "Win", std::nullopt},
        {"Unicode platform records are read", {{1, "Uni", 0, 0, 3}}, "Uni", std::nullopt},
        {"style takes ID 17 before ID 2", {{1, "F"}, {2, "Regular"}, {17, "Light"}}, "F", "Light"},
    };
    test::TempDir dir;
    auto const base = test::dejavu("DejaVuSansMono.ttf");
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new path for each case, so no answer can come from the cache entry of an earlier one.
        auto const path = dir.path() / ("case" + std::to_string(n++) + ".ttf");
        test::write_bytes(path, test::with_names(base, c.records));
        auto font = describe(path);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->familyName, c.family);
        EXPECT_EQ(font->styleName, c.style);
    }
}

TEST(FontDescription, FaceWithoutUsableNamesStillCounts) {
    test::TempDir dir;
    // The font is intact but has no name records. It must still be described, with empty names,
    // and not be refused as damaged.
    test::write_bytes(dir.path() / "nameless.ttf", test::with_names(test::dejavu("DejaVuSansMono.ttf"), {}));
    auto font = describe(dir.path() / "nameless.ttf");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->faceCount, 1u);
    EXPECT_FALSE(font->familyName);
    EXPECT_TRUE(font->familyNames.empty());
}

TEST(FontDescription, ReadsEveryFaceOfACollectionAndSkipsDamagedOnes) {
    auto const mono = test::with_names(test::dejavu("DejaVuSansMono.ttf"), {{1, "Alpha"}, {2, "Regular"}});
    auto const alpha_bold = test::with_names(test::dejavu("DejaVuSansMono-Bold.ttf"), {{1, "Alpha"}, {2, "Bold"}});
    auto const lower = test::with_names(test::dejavu("DejaVuSansMono-Oblique.ttf"), {{1, "alpha"}, {2, "Oblique"}});
    test::TempDir dir;

    // The empty string stands for a face that cannot be read. Four faces are listed and three
    // counted, and "Alpha" appears once although two faces carry it.
    test::write_bytes(dir.path() / "second-broken.ttc", test::build_collection({mono, "", alpha_bold, lower}));
    auto font = describe(dir.path() / "second-broken.ttc");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->faceCount, 3u);
    EXPECT_EQ(font->format, "ttc");
    EXPECT_EQ(font->styleName, "Regular");
    // Names differing only in letter case are two families.
    EXPECT_EQ(font->familyNames, (std::vector<std::string>{"Alpha", "alpha"}));

    // With the first face damaged, the style comes from the first readable one, here the bold
    // face. The format follows the file's extension in lower case, not its content.
    test::write_bytes(dir.path() / "first-broken.TTF", test::build_collection({"", alpha_bold, mono, lower}));
    font = describe(dir.path() / "first-broken.TTF");
    ASSERT_TRUE(font);  // a collection under a .ttf name is still read as one
    EXPECT_EQ(font->faceCount, 3u);
    EXPECT_EQ(font->styleName, "Bold");
    EXPECT_EQ(font->format, "ttf");
}

TEST(FontDescription, TriesAsManyFacesAsTheCollectionHeaderSaysUpTo256) {
    struct Case {
        char const* name;
        std::string bytes;
        std::size_t faces;
    };
    auto header = [](std::uint32_t count) {
        std::string out = "ttcf";
        // The explicit length is needed because the version contains zero bytes, which would
        // otherwise end the string early.
        out += std::string("\x00\x01\x00\x00", 4);
        // Appends the count as four bytes, highest first, as the font format stores numbers: 300
        // becomes 00 00 01 2C. The header is then 12 bytes long.
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((count >> shift) & 0xff);
        return out;
    };
    // Ten bytes are too short to hold the count at offset 8, so the data is tried as a single
    // face, as it is for a count of 0. The cap of 256 keeps a damaged header from causing a huge
    // number of attempts.
    Case const cases[] = {
        {"10 bytes beginning ttcf", "ttcf123456", 1},
        {"count 0", header(0), 1},
        {"count 4", header(4), 4},
        {"count 300", header(300), 256},
        {"no collection", std::string(64, 'x'), 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(font_faces_to_try(c.bytes), c.faces);
    }
}

TEST(FontDescription, RefusesFilesThatAreNoSupportedFont) {
    test::TempDir dir;
    auto const font = test::dejavu("DejaVuSansMono.ttf");
    // The same good font under four kinds of name or content shows that both must fit: the
    // extension has to be a supported one in any letter case, and the bytes have to parse. The
    // extension alone sets the format, so this TrueType font is reported as "otf".
    test::write_bytes(dir.path() / "Upper.OTF", font);
    test::write_bytes(dir.path() / "web.woff", font);
    test::write_bytes(dir.path() / "noextension", font);
    test::write_bytes(dir.path() / "garbage.ttf", std::string(4096, 'g'));

    auto upper = describe(dir.path() / "Upper.OTF");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->format, "otf");
    EXPECT_FALSE(describe(dir.path() / "web.woff"));
    EXPECT_FALSE(describe(dir.path() / "noextension"));
    EXPECT_FALSE(describe(dir.path() / "garbage.ttf"));
    EXPECT_FALSE(describe_font_file(dir.path() / "absent.ttf", std::nullopt));
}

// The ways another font takes a file's place with its size and modification time kept: written
// in place and dated back (`cp -p`, `tar x`, `touch -r`), or written beside it and renamed over it
// (`rsync -t`).
void replace_keeping_time(fs::path const& path, std::string const& bytes, bool in_place) {
    // Must be read before the write below, which changes the time when the file is written in
    // place.
    auto const time = fs::last_write_time(path);
    auto const target = in_place ? path : fs::path(path.string() + ".part");
    test::write_bytes(target, bytes);
    // Set before the rename, so the path never shows the new content with a new time.
    fs::last_write_time(target, time);
    if (!in_place) fs::rename(target, path);
}

TEST(DescriptionCache, RereadsAFileReplacedUnderItsOldSizeAndTime) {
    struct Case {
        char const* name;
        bool in_place;
    };
    for (auto const& row : {Case{"written in place and dated back", true}, Case{"renamed over it", false}}) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        auto const a = dir.path() / "a.ttf";
        auto const font = test::dejavu("DejaVuSansMono.ttf");
        test::write_bytes(a, font);

        // The two describe calls that follow may add only one read between them: the first fills
        // the cache and the second is answered from it.
        auto const reads = font_file_reads();
        auto first = describe(a);
        ASSERT_TRUE(first);
        EXPECT_EQ(describe(a), first);
        EXPECT_EQ(font_file_reads(), reads + 1) << "an unchanged file is answered from memory";

        // Another content of the same size: the last byte (table padding) flipped.
        auto other = font;
        // Flipping one bit keeps the size but changes the hash. With size and modification time
        // equal, a cache that compared only those two would return the old description.
        other.back() = static_cast<char>(other.back() ^ 1);
        replace_keeping_time(a, other, row.in_place);
        auto const again = describe(a);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->sha256, sha256_hex(other));
        EXPECT_EQ(font_file_reads(), reads + 2);

        // Without its version nothing is trusted, and nothing is kept.
        (void)describe_font_file(a, std::nullopt);
        (void)describe_font_file(a, std::nullopt);
        // Both calls without a version read the file, so the total rises from 2 to 4: the first
        // call did not leave an entry for the second to find.
        EXPECT_EQ(font_file_reads(), reads + 4);
    }
}

TEST(DescriptionCache, KeepsOneEntryPerPathAndPrunesOnlyUnseenPathsUnderTheRoot) {
    test::TempDir dir;
    auto const font = test::dejavu("DejaVuSansMono.ttf");
    auto const inside = dir.path() / "fonts" / "a.ttf";
    auto const copy = dir.path() / "fonts" / "b.ttf";
    auto const outside = dir.path() / "elsewhere" / "c.ttf";
    for (auto const& path : {inside, copy, outside}) test::write_bytes(path, font);

    auto const reads = font_file_reads();
    auto a = describe(inside);
    auto b = describe(copy);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->sha256, b->sha256);
    (void)describe(outside);
    // Three reads although all three files have the same bytes, because entries are kept by path
    // and not by content.
    EXPECT_EQ(font_file_reads(), reads + 3);

    // Only `copy` is named as seen. The entry for `inside` lies under the root and is dropped,
    // while `outside` stays because this scan did not cover its folder.
    prune_description_cache(dir.path() / "fonts", {comparable_path(copy)});
    (void)describe(inside);
    (void)describe(copy);
    (void)describe(outside);
    EXPECT_EQ(font_file_reads(), reads + 4);  // only the pruned, unseen path is read again
}

TEST(DescriptionCache, DescribesManyFilesOnThePoolInTheirOrderAndCachesThem) {
    test::TempDir dir;
    auto const mono = test::dejavu("DejaVuSansMono.ttf");
    std::vector<FontFile> files;
    for (int i = 0; i < 12; ++i) {
        auto const path = dir.path() / ("f" + std::to_string(i) + (i == 5 ? ".woff" : ".ttf"));
        // Two files cannot be described: number 5 has an unsupported extension, and number 7 has a
        // good extension but no font in it.
        test::write_bytes(path, i == 7 ? "no font" : test::with_names(mono, {{1, "Family " + std::to_string(i)}}));
        files.push_back(FontFile{path, comparable_path(path), *file_version_of(path)});
    }

    auto const reads = font_file_reads();
    auto const described = describe_font_files(files, 3);
    ASSERT_EQ(described.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path.filename().string());
        if (i == 5 || i == 7) {
            // A file that cannot be described keeps its place as null, so results still match the
            // input by index.
            EXPECT_EQ(described[i], nullptr);
            continue;
        }
        ASSERT_NE(described[i], nullptr);
        EXPECT_EQ(described[i]->font.familyName, "Family " + std::to_string(i));
        // The sort key is the family name in lower case, so sorting ignores letter case.
        EXPECT_EQ(described[i]->sortKey, "family " + std::to_string(i));
        EXPECT_EQ(described[i]->font.path, files[i].path);
    }
    EXPECT_EQ(font_file_reads(), reads + 11);  // the woff file is never read

    // Hits for the ones described, whichever call asks; the undescribable ones are tried again.
    EXPECT_EQ(describe(files[0].path)->familyName, "Family 0");
    auto const again = describe_font_files(files, 3);
    // The same pointer comes back, so a hit shares the stored description and does not build a new
    // one.
    EXPECT_EQ(again[3], described[3]);
    // Only number 7 is read again, which takes the count from 11 to 12: failures are not cached,
    // and number 5 is refused by its extension before any read.
    EXPECT_EQ(font_file_reads(), reads + 12);
}

TEST(FontDescription, WritesThePageFormWithoutThePath) {
    LocalFont font;
    // Filled in so that the comparison below would fail if the path ever reached the page.
    font.path = "/secret/a.ttf";
    font.fileName = "a.ttf";
    font.familyName = "A";
    font.familyNames = {"A"};
    font.faceCount = 1;
    font.format = "ttf";
    font.sizeBytes = 10;
    font.sha256 = "ab";
    // The whole text is compared, which also fixes the order of the keys. Names that were not set
    // appear as null, and the three flags are false by default.
    EXPECT_EQ(json::write_compact(to_json(font)),
              R"({"fileName":"a.ttf","familyName":"A","styleName":null,"fullName":null,"postscriptName":null,)"
              R"("familyNames":["A"],"faceCount":1,"format":"ttf","sizeBytes":10,"sha256":"ab",)"
              R"("selectedForSync":false,"inZvn":false,"favorite":false})");
}

}  // namespace
}  // namespace zvn
