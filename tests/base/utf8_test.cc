/*
 * Checks strict UTF-8 validation and lower-casing that reaches beyond ASCII.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    struct Case {
        std::string_view name, text;
        bool valid;
    };
    // Well-formed bit patterns are not enough: overlong forms and surrogates are refused, and
    // U+10FFFF is the last code point accepted.
    constexpr Case cases[] = {
        {"ascii", "plain", true},
        {"two to four bytes", "é€😀", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"stray continuation", "\x80", false},
        {"cut short", "\xe2\x82", false},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"invalid lead", "\xff", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

TEST(Utf8, LowerCasesAsciiAndOtherTextAlike) {
    struct Case {
        std::string_view text, lowered;
    };
    // `@` and `[` are the direct neighbours of `A` and `Z` in ASCII, so a range that is off by one
    // would change them. `ß` is already lower case and stays.
    constexpr Case cases[] = {
        {"Holiday/Snowflake.SVG", "holiday/snowflake.svg"},
        {"A-Z [@] ~\x7f", "a-z [@] ~\x7f"},
        {"", ""},
        {"GRÜSSE Ärger", "grüsse ärger"},
        {"ΣΟΦΊΑ", "σοφία"},
    };
    for (auto const& c : cases) EXPECT_EQ(lower_case(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace zvn
