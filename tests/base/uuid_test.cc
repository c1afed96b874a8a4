/*
 * Checks UUIDs from text to value and back, their creation and their reading from JSON. Several
 * spellings are accepted, but writing always gives lower-case digits with hyphens, so the tests
 * compare values through that form. New ones are drawn either from a source passed in, which makes
 * the result predictable, or from the default one, where only the fixed digits and the lack of
 * repeats can be checked.
 */
#include "base/uuid.h"

#include <set>

#include <gtest/gtest.h>

#include "support/fake_random.h"

namespace zvn {
namespace {

constexpr std::string_view Canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ParsesTheFourTextFormsInEitherCase) {
    struct Case {
        std::string_view name, text;
    };
    constexpr Case cases[] = {
        {"hyphenated", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"upper case", "67E55044-10B1-426F-9247-BB680E5FE0C8"},
        {"digits alone", "67e5504410b1426f9247bb680e5fe0c8"},
        {"braces", "{67e55044-10b1-426f-9247-bb680e5fe0c8}"},
        {"urn", "urn:uuid:67e55044-10B1-426f-9247-bb680e5fe0c8"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto uuid = parse_uuid(c.text);
        ASSERT_TRUE(uuid) << uuid.error();
        EXPECT_EQ(to_string(*uuid), Canonical);
    }
}

TEST(Uuid, RejectsOtherTexts) {
    // Case is free for the hex digits but not for the `urn:uuid:` prefix. That prefix also needs
    // the hyphenated form after it, and surrounding space is not trimmed.
    constexpr std::string_view rejects[] = {
        "",
        "67e55044-10b1-426f-9247-bb680e5fe0c",     // one digit short
        "67e55044-10b1-426f-9247-bb680e5fe0c8a",   // one digit long
        "67e5504410b1-426f-9247-bb680e5fe0c8-",    // hyphens in the wrong places
        "67e55044-10b1-426f-9247-bb680e5fe0cg",    // not a hex digit
        "67e55044+10b1-426f-9247-bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8",   // unclosed brace
        "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
        " 67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (auto text : rejects) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_uuid(text));
    }
}

TEST(Uuid, NewUuidIsVersion4AndDrawsFromTheGivenSource) {
    test::FakeRandom random(0xF0);
    auto const uuid = new_uuid_v4(random);
    // Bytes f0..ff with the version and variant bits set.
    EXPECT_EQ(to_string(uuid), "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");

    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        auto const drawn = new_uuid_v4();
        // With the hyphens counted, index 14 starts the third group and holds the version digit.
        // Index 19 starts the fourth, where the variant bits allow just 8, 9, a or b.
        EXPECT_EQ(to_string(drawn)[14], '4');
        EXPECT_NE(std::string_view("89ab").find(to_string(drawn)[19]), std::string_view::npos);
        seen.insert(drawn);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, OrdersByHexDigits) {
    auto const low = parse_uuid("0fffffff-ffff-ffff-ffff-ffffffffffff").value();
    auto const high = parse_uuid("10000000-0000-0000-0000-000000000000").value();
    // The first byte decides, 0x0f against 0x10, although all the later digits of `low` are
    // greater.
    EXPECT_LT(low, high);
    EXPECT_EQ(low, parse_uuid("0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF").value());
}

TEST(Uuid, ReadsFromJson) {
    struct Case {
        std::string_view name, text, result;
    };
    // A value that is no string fails on its type before its text is looked at. For `"abc"` the
    // length 3 leaves out the quotes, while column 5 counts them.
    constexpr Case cases[] = {
        {"braced string", R"("{67e55044-10b1-426f-9247-bb680e5fe0c8}")", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"number", "5", "invalid type: integer `5`, expected a UUID string at line 1 column 1"},
        {"null", "null", "invalid type: null, expected a UUID string at line 1 column 4"},
        {"not a uuid", R"("abc")",
         "invalid UUID: invalid length 3: expected 32 hex digits, 36 characters hyphenated, 38 in braces or 45 as a URN at line 1 column 5"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = json::parse(c.text);
        ASSERT_TRUE(document);
        auto uuid = read_uuid(document->root());
        EXPECT_EQ(uuid ? to_string(*uuid) : uuid.error().text(), c.result);
    }
}

}  // namespace
}  // namespace zvn
