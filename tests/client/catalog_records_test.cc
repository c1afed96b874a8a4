/*
 * Checks how font list pages and font registration replies are turned from JSON text into records.
 * read_reply takes a body and a reader function and gives back the record or an error. Unknown
 * keys are ignored, but a single bad value refuses the whole reply, so a caller does not get a
 * partly read page.
 */
#include "client/catalog_records.h"

#include <gtest/gtest.h>

#include "support/read_reply.h"

namespace zvn {
namespace {

constexpr std::string_view Entitlements =
    R"({"tier":"pro","maxFonts":100,"maxDesktopDevices":3,"maxFontFileBytes":1000,"storageMB":5})";
// The "extra" key shows that unknown keys do no harm, and the upper-case hash shows whether the
// reader changes its case.
constexpr std::string_view Font =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","sha256":"AB","fileName":"A.ttf","sizeBytes":1024,"extra":1})";

using test::read_reply;

// Builds a page around the given fonts. The tail follows the entitlements directly, so it must
// begin with a comma and must not close the object, which is done here.
std::string page(std::string_view fonts, std::string_view tail) {
    return R"({"fonts":[)" + std::string{fonts} + R"(],"entitlements":)" + std::string{Entitlements} + std::string{tail} + "}";
}

TEST(FontManifestResponse, ReadsAPageWithOrWithoutCursor) {
    // A cursor in braces and capitals is accepted as a UUID and prints in the plain lower-case
    // form, so it must be compared after conversion, not as sent.
    auto const first = read_reply(page(Font, R"(,"snapshot":"s1","complete":false,"nextCursor":"{67E55044-10B1-426F-9247-BB680E5FE0C8}")"),
                                 read_font_manifest_response);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_EQ(first->fonts.size(), 1u);
    EXPECT_EQ(first->fonts[0].sha256, "AB");  // taken as sent
    EXPECT_EQ(first->fonts[0].sizeBytes, 1024u);
    EXPECT_EQ(first->entitlements.tier, "pro");
    ASSERT_TRUE(first->nextCursor.has_value());
    EXPECT_EQ(to_string(*first->nextCursor), "67e55044-10b1-426f-9247-bb680e5fe0c8");

    // A missing cursor and a null one mean the same thing: there is no next page to ask for.
    for (auto const* tail : {R"(,"snapshot":"s","complete":true)", R"(,"snapshot":"s","complete":true,"nextCursor":null)"}) {
        auto const last = read_reply(page("", tail), read_font_manifest_response);
        ASSERT_TRUE(last.has_value()) << last.error().text();
        EXPECT_EQ(last->nextCursor, std::nullopt);
    }
}

TEST(FontManifestResponse, RejectsTheWholePageForOneBadValue) {
    struct Case {
        std::string_view name;
        std::string body;
    };
    // Stops just before the size, so that a case can append its own number and the closing brace.
    std::string const bad_font = R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","sha256":"a","fileName":"a","sizeBytes":)";
    Case const cases[] = {
        {"cursor not a uuid", page(Font, R"(,"snapshot":"s","complete":false,"nextCursor":"abc")")},
        {"null snapshot", page(Font, R"(,"snapshot":null,"complete":true)")},
        {"no complete", page(Font, R"(,"snapshot":"s")")},
        {"fractional size", page(bad_font + "1024.0}", R"(,"snapshot":"s","complete":true)")},
        {"negative size", page(bad_font + "-1}", R"(,"snapshot":"s","complete":true)")},
        {"id not a uuid", page(R"({"id":"12345","sha256":"a","fileName":"a","sizeBytes":1})", R"(,"snapshot":"s","complete":true)")},
        {"repeated key", page(Font, R"(,"snapshot":"s","snapshot":"t","complete":true)")},
        {"no entitlements", R"({"fonts":[],"snapshot":"s","complete":true})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read_reply(c.body, read_font_manifest_response).has_value());
    }
}

TEST(RegisterFontResponse, ReadsUploadHeadersByNameAndRejectsNonStringValues) {
    std::string const body = R"({"font":)" + std::string{Font} +
                             R"(,"uploadRequired":true,"uploadUrl":"https://s.example/u","uploadHeaders":{"x-b":"2","X-A":"1","x-b":"3"}})";
    auto const reply = read_reply(body, read_register_font_response);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->uploadUrl, "https://s.example/u");
    EXPECT_EQ(reply->uploadProtocol, std::nullopt);
    ASSERT_TRUE(reply->uploadHeaders.has_value());
    // Names keep their letter case, so "X-A" and "x-b" stay as the service wrote them.
    std::map<std::string, std::string> const expected{{"X-A", "1"}, {"x-b", "3"}};
    EXPECT_EQ(*reply->uploadHeaders, expected);

    auto const bare = read_reply(R"({"font":)" + std::string{Font} + R"(,"uploadRequired":false})", read_register_font_response);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->uploadUrl, std::nullopt);
    EXPECT_EQ(bare->uploadHeaders, std::nullopt);

    // Header values are not converted: the number 1 fails the reply instead of becoming "1".
    auto const numeric = read_reply(R"({"font":)" + std::string{Font} + R"(,"uploadRequired":true,"uploadHeaders":{"x":1}})",
                                   read_register_font_response);
    EXPECT_FALSE(numeric.has_value());
}

}  // namespace
}  // namespace zvn
