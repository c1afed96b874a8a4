#include "base/safe_names.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace zvn {
namespace {

TEST(SafeNames, SanitizesOneSegment) {
    struct Case {
        std::string_view name;
        std::string input, fallback, expected;
    };
    std::string const c130(130, 'c');
    std::string const nul125 = "NUL." + std::string(121, 'x');
    Case const cases[] = {
        {"forbidden characters", "report: final?", "Untitled", "report_ final_"},
        {"separators never survive", "a/b\\c", "Untitled", "a_b_c"},
        {"trimmed", "  Logo  ", "Untitled", "Logo"},
        {"trailing dots and spaces", "Logo. . .", "Untitled", "Logo"},
        {"one trailing dot", "Logo.", "Untitled", "Logo"},
        {"empty", "", "Project", "Project"},
        {"spaces only", "   ", "Project", "Project"},
        {"dots only", "...", "Untitled", "Untitled"},
        {"dot and space", ". .", "Untitled", "Untitled"},
        {"parent folder", "..", "file", "file"},
        {"tab replaced before trimming", "\tLogo", "Untitled", "_Logo"},
        {"a line break alone", "\n", "Untitled", "_"},
        {"leading dot", ".hidden", "Untitled", "_hidden"},
        {"two leading dots", "..x", "Untitled", "_.x"},
        {"device name", "con", "Untitled", "_con"},
        {"device name with extension", "Con.svg", "Untitled", "_Con.svg"},
        {"LPT0", "lpt0.txt", "Untitled", "_lpt0.txt"},
        {"stem before the first dot", "aux.tar.gz", "Untitled", "_aux.tar.gz"},
        {"COM10 is no device", "COM10", "Untitled", "COM10"},
        {"CONSOLE is no device", "CONSOLE", "Untitled", "CONSOLE"},
        {"con x is no device", "con x", "Untitled", "con x"},
        {"x.con is no device", "x.con", "Untitled", "x.con"},
        {"C1 controls", "a\u0085b\u009fc", "Untitled", "a_b_c"},
        {"letters outside ASCII stay", "café", "Untitled", "café"},
        {"no-break space trimmed", "\u00a0Logo\u3000", "Untitled", "Logo"},
        {"malformed UTF-8", "a\xff" "b", "Untitled", "a_b"},
        {"cut at 120 characters", c130, "Untitled", c130.substr(0, 120)},
        {"device prefix after the cut", nul125, "Untitled", "_" + nul125.substr(0, 120)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_path_segment(c.input, c.fallback), c.expected);
    }
}

TEST(SafeNames, CountsCharactersNotBytes) {
    std::string greek;
    for (int i = 0; i < 120; ++i) greek += "α";  // two bytes each
    EXPECT_EQ(sanitize_path_segment(greek + "ωω", "x"), greek);
}

TEST(SafeNames, StaysWithin255BytesKeepingTheExtension) {
    std::string cjk;
    for (int i = 0; i < 110; ++i) cjk += "漢";  // three bytes each: 330 bytes in 110 characters
    auto const with_extension = sanitize_path_segment(cjk + ".svg", "x");
    EXPECT_LE(with_extension.size(), MostNameBytes);
    EXPECT_TRUE(with_extension.ends_with("漢.svg"));
    EXPECT_TRUE(is_valid_utf8(with_extension));

    auto const without = sanitize_path_segment(cjk, "x");
    EXPECT_EQ(without.size(), 255u);  // 85 whole characters
    EXPECT_TRUE(is_valid_utf8(without));

    // A cut that lands after a space does not leave the name ending in it.
    std::string spaced;
    for (int i = 0; i < 51; ++i) spaced += "😀 ";  // five bytes a pair: the 255th byte is a space
    spaced += "😀😀";
    auto const trimmed = sanitize_path_segment(spaced, "x");
    EXPECT_EQ(trimmed.size(), 254u);
    EXPECT_TRUE(trimmed.ends_with("😀"));
}

TEST(SafeNames, FitsNameBytes) {
    EXPECT_EQ(fit_name_bytes("short.txt", 255), "short.txt");
    EXPECT_EQ(fit_name_bytes("abcdefgh.txt", 9), "abcde.txt");
    EXPECT_EQ(fit_name_bytes("ééééé.x", 8), "ééé.x");  // never half a character
    EXPECT_EQ(fit_name_bytes("a." + std::string(20, 'e'), 10), "a." + std::string(8, 'e'));  // no room: plain cut
}

}  // namespace
}  // namespace zvn
