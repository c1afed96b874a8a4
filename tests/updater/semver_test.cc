/*
 * Checks that version texts are parsed, ordered and printed as semantic versioning asks. Valid
 * texts go through version() into compare_precedence or to_string, while malformed ones go
 * straight to parse_semver so that its error can be read.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

// Uses EXPECT because ASSERT needs a function returning void; after a recorded failure the caller
// goes on with a default SemVer.
SemVer version(std::string_view text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error();
    return parsed.value_or(SemVer{});
}

TEST(SemVer, OrdersByPrecedenceWithPreReleasesAndIgnoresBuildMetadata) {
    // semver.org's own example chain, then the cases that a string or field-wise compare gets wrong.
    constexpr std::string_view ascending[] = {
        "0.3.0-alpha",  "0.3.0-alpha.1", "0.3.0-alpha.beta", "0.3.0-beta", "0.3.0-beta.2",
        "0.3.0-beta.11", "0.3.0-rc.1",   "0.3.0",            "0.3.1",      "0.3.10",
        "0.10.0",        "1.0.0-0",      "1.0.0",            "18446744073709551615.0.0",
    };
    // Compares each neighbouring pair in both directions, so a new entry must be put at its place
    // in the order.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + std::string(ascending[i + 1]));
        EXPECT_TRUE(compare_precedence(version(ascending[i]), version(ascending[i + 1])) < 0);
        EXPECT_TRUE(compare_precedence(version(ascending[i + 1]), version(ascending[i])) > 0);
    }
    struct Case {
        std::string_view name, a, b;
    };
    constexpr Case equal[] = {
        {"build metadata on one side", "0.3.0+build.7", "0.3.0"},
        {"different build metadata", "1.0.0-rc.1+a", "1.0.0-rc.1+b"},
        {"numbers compared as numbers, not text", "1.0.0-10", "1.0.0-10"},
    };
    for (auto const& c : equal) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(compare_precedence(version(c.a), version(c.b)) == 0);
    }
    // As text "9" would rank above "10", since '9' is greater than '1'.
    EXPECT_TRUE(compare_precedence(version("1.0.0-9"), version("1.0.0-10")) < 0) << "numerically, not as text";
    EXPECT_TRUE(compare_precedence(version("1.0.0-99"), version("1.0.0-a")) < 0) << "numbers rank below words";
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
    // The last entry exceeds 18446744073709551615, the largest 64-bit value, which the ordering
    // test accepts as a major version.
    constexpr std::string_view bad[] = {"",      "1",       "1.2",        "1.2.3.4", "v1.2.3",  "01.2.3",
                                        "1.2.x", "1.2.3-",  "1.2.3-01",   "1.2.3+",  "1.2.3-a..b",
                                        " 1.2.3", "1.2.3-ä", "99999999999999999999.0.0"};
    for (auto text : bad) {
        SCOPED_TRACE(text);
        auto parsed = parse_semver(text);
        ASSERT_FALSE(parsed);
        EXPECT_TRUE(parsed.error().starts_with("invalid version `")) << parsed.error();
    }
    // Leading zeros are refused only in numeric pre-release parts such as "01": "01a" is a word,
    // and build metadata may be "007". Printing must keep both.
    EXPECT_EQ(to_string(version("1.2.3-rc.01a+build.007")), "1.2.3-rc.01a+build.007");
}

}  // namespace
}  // namespace zvn
