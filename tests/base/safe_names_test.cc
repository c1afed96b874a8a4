/*
 * Checks how arbitrary text becomes a single file or folder name. Forbidden characters are
 * replaced, the ends trimmed, an empty result swapped for the fallback, and leading dots and
 * device names defused with an underscore. Length is limited twice, by characters and by bytes,
 * and the helpers that cut by bytes are also tested alone.
 */
#include "base/safe_names.h"

#include <gtest/gtest.h>

#include <string>

namespace zvn {
namespace {

TEST(SanitizePathSegment, MakesOneSafeSegment) {
    struct Case {
        std::string_view name, input, fallback, expected;
    };
    // Replacement comes before trimming, so a leading tab turns into `_` and stays, and a lone
    // line break gives `_` and not the fallback. A device name is matched in either case against
    // the part before the first dot, which is why `aux.tar.gz` is prefixed and `x.con` is not.
    Case const cases[] = {
        {"forbidden characters", "report: final?", "Untitled", "report_ final_"},
        {"separators never survive", "a/b\\c", "Untitled", "a_b_c"},
        {"spaces trimmed", "  Logo  ", "Untitled", "Logo"},
        {"trailing dots and spaces", "Logo. . .", "Untitled", "Logo"},
        {"one trailing dot", "Logo.", "Untitled", "Logo"},
        {"empty", "", "Untitled", "Untitled"},
        {"only spaces", "   ", "Project", "Project"},
        {"only dots", "...", "Untitled", "Untitled"},
        {"dots and spaces", ". .", "Untitled", "Untitled"},
        {"no-break spaces trimmed", "\u00a0Logo\u3000", "Untitled", "Logo"},
        {"tab replaced before trimming", "\tLogo", "Untitled", "_Logo"},
        {"line break alone", "\n", "Untitled", "_"},
        {"C1 controls", "a\u0085b\u009f", "Untitled", "a_b_"},
        {"letters outside ASCII stay", "café", "Untitled", "café"},
        {"hidden name", ".hidden", "Untitled", "_hidden"},
        {"two leading dots", "..x", "Untitled", "_.x"},
        {"device name", "con", "Untitled", "_con"},
        {"device name with extension", "Con.svg", "Untitled", "_Con.svg"},
        {"LPT0", "lpt0.txt", "Untitled", "_lpt0.txt"},
        {"stem before first dot", "aux.tar.gz", "Untitled", "_aux.tar.gz"},
        {"COM10 is no device", "COM10", "Untitled", "COM10"},
        {"CONSOLE is no device", "CONSOLE", "Untitled", "CONSOLE"},
        {"con x is no device", "con x", "Untitled", "con x"},
        {"x.con is no device", "x.con", "Untitled", "x.con"},
        {"bytes that are not UTF-8", "a\xff" "b", "Untitled", "a_b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_path_segment(c.input, c.fallback), c.expected);
    }
}

TEST(SanitizePathSegment, CutsAt120CharactersBeforeTheDevicePrefix) {
    EXPECT_EQ(sanitize_path_segment(std::string(130, 'a'), "Untitled"), std::string(120, 'a'));
    // Characters, not bytes: 120 letters of a non-Latin script stay 120 letters.
    std::string greek;
    for (int i = 0; i < 130; ++i) greek += "λ";
    // `λ` takes two bytes, so 120 letters are 240 bytes.
    EXPECT_EQ(sanitize_path_segment(greek, "Untitled"), greek.substr(0, 240));

    auto const nul = "NUL." + std::string(121, 'x');  // 125 characters, the stem a device name
    // The underscore is added after the cut, so the result has 121 characters.
    EXPECT_EQ(sanitize_path_segment(nul, "Untitled"), "_" + nul.substr(0, 120));
}

TEST(SanitizePathSegment, StaysWithin255BytesKeepingTheExtension) {
    // 120 characters of four bytes each would be 480 bytes: too long for a Linux file name.
    std::string emoji;
    for (int i = 0; i < 110; ++i) emoji += "😀";
    auto const name = sanitize_path_segment(emoji + ".svg", "Untitled");
    EXPECT_LE(name.size(), MostNameBytes);
    EXPECT_TRUE(name.ends_with(".svg"));
    // `.svg` leaves 251 of the 255 bytes, room for 62 emoji of four bytes, or 248. The input has
    // 114 characters, so the limit of 120 plays no part.
    EXPECT_EQ(name, emoji.substr(0, 248) + ".svg");  // whole characters only

    auto const plain = sanitize_path_segment(emoji, "Folder");
    // Without an extension 63 emoji fit in 252 bytes; one more would make 256.
    EXPECT_EQ(plain, emoji.substr(0, 252));
}

TEST(FitNameBytes, CutsOnCharacterBoundaries) {
    // In the second case `.svg` leaves 5 of 9 bytes, enough for two `é` of two bytes each. In the
    // fourth the cut gives `ab. `, whose trailing space and dot are then removed.
    EXPECT_EQ(fit_name_bytes("short.svg", 255), "short.svg");
    EXPECT_EQ(fit_name_bytes("ééé.svg", 9), "éé.svg");   // never half a character
    EXPECT_EQ(fit_name_bytes("ab. .cd", 4), "a.cd");      // the extension stays whole
    EXPECT_EQ(fit_name_bytes("ab. .", 4), "ab");          // none to keep: the cut's tail goes
    EXPECT_EQ(cut_utf8("aé", 2), "a");
}

}  // namespace
}  // namespace zvn
