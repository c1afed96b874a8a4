/*
 * Checks that entitlements and font errors survive the way from JSON to a record and back, and
 * that bad input is refused with a message naming the cause. Two helpers parse the text and hand
 * the document's root to the reader under test. Reading is lenient about key order and unknown
 * keys, while writing uses one fixed order and spelling.
 */
#include "client/entitlements.h"

#include <string_view>

#include <gtest/gtest.h>

#include "base/rfc3339.h"

namespace zvn {
namespace {

// Syntax errors and reader errors leave through the same result type, so a test need not tell them
// apart. The parsed document ends with this function while callers still use the record, which
// therefore has to own its strings.
json::Read<FontEntitlements> entitlements_from(std::string_view text) {
    auto document = json::parse(text);
    if (!document) {
        return std::unexpected(document.error());
    }
    return read_font_entitlements(document->root());
}

json::Read<FontError> font_error_from(std::string_view text) {
    auto document = json::parse(text);
    if (!document) {
        return std::unexpected(document.error());
    }
    return deserialize_font_error(document->root());
}

TEST(FontEntitlements, ReadsTheOldStorageSpellingAndWritesTheCurrentOne) {
    // The input spells the key "storageMb", and the output must say "storageMB". Zero limits are
    // valid values, and the unknown "features" list is dropped when writing.
    auto read = entitlements_from(
        R"({"tier":"free","maxFonts":0,"maxDesktopDevices":0,"maxFontFileBytes":52428800,"storageMb":500,"features":[1]})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->storageMB, 500u);
    EXPECT_EQ(font_entitlements_json(*read),
              R"({"tier":"free","maxFonts":0,"maxDesktopDevices":0,"maxFontFileBytes":52428800,"storageMB":500})");
}

TEST(FontEntitlements, RefusesIncompleteOrMistypedObjects) {
    struct Case {
        std::string_view name, text, error;
    };
    // The last column is a piece of the expected message, not all of it, so the wording around it
    // may change.
    constexpr Case cases[] = {
        {"missing maxFontFileBytes", R"({"tier":"t","maxFonts":1,"maxDesktopDevices":1,"storageMB":1})",
         "missing field `maxFontFileBytes`"},
        {"first missing key named", R"({"maxDesktopDevices":1,"maxFontFileBytes":1,"storageMB":1})",
         "missing field `tier`"},
        {"storage key in both spellings", R"({"tier":"t","maxFonts":1,"maxDesktopDevices":1,"maxFontFileBytes":1,"storageMB":1,"storageMb":2})",
         "duplicate field `storageMB`"},
        {"negative count", R"({"tier":"t","maxFonts":-1,"maxDesktopDevices":1,"maxFontFileBytes":1,"storageMB":1})",
         "invalid value"},
        {"fractional count", R"({"tier":"t","maxFonts":2.5,"maxDesktopDevices":1,"maxFontFileBytes":1,"storageMB":1})",
         "invalid type"},
        {"quoted count", R"({"tier":"t","maxFonts":"3","maxDesktopDevices":1,"maxFontFileBytes":1,"storageMB":1})",
         "invalid type"},
        {"not an object", R"([1])", "struct FontEntitlements"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = entitlements_from(c.text);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().text();
    }
}

TEST(FontError, ReadsWithUnknownKeysAndWritesItsKeysInOrder) {
    // The keys come in reverse order and the time has an offset: 13:00 at +01:00 is 12:00 UTC.
    // Both are normalised when the record is written again.
    auto read = font_error_from(
        R"({"extra":{"a":1},"occurredAt":"2026-03-01T13:00:00+01:00","message":"Too big","fileName":"A.ttf","operation":"install"})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->operation, FontOperation::Install);
    EXPECT_EQ(read->occurredAt, parse_rfc3339("2026-03-01T12:00:00Z").value());
    EXPECT_EQ(font_error_json(*read),
              R"({"operation":"install","fileName":"A.ttf","message":"Too big","occurredAt":"2026-03-01T12:00:00Z"})");
}

TEST(FontError, RefusesMissingKeysAndUnknownOperations) {
    struct Case {
        std::string_view name, text, error;
    };
    constexpr Case cases[] = {
        {"no occurredAt", R"({"operation":"upload","fileName":"a","message":"m"})", "missing field `occurredAt`"},
        {"first missing key named", R"({"fileName":"a"})", "missing field `operation`"},
        {"operation in another letter case",
         R"({"operation":"Upload","fileName":"a","message":"m","occurredAt":"2026-03-01T12:00:00Z"})",
         "unknown variant `Upload`, expected one of `upload`, `install`, `remove`"},
        {"time that is not RFC 3339",
         R"({"operation":"remove","fileName":"a","message":"m","occurredAt":"yesterday"})", ""},
        {"repeated key",
         R"({"operation":"remove","operation":"remove","fileName":"a","message":"m","occurredAt":"2026-03-01T12:00:00Z"})",
         "duplicate field `operation`"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = font_error_from(c.text);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().text();
    }
}

}  // namespace
}  // namespace zvn
