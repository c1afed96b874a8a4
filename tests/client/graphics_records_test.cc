/*
 * Checks how graphics list pages and single-graphic replies become records, with the same rule
 * throughout: extra keys are skipped, but a missing or mistyped required value refuses the whole
 * reply.
 */
#include "client/graphics_records.h"

#include <gtest/gtest.h>

#include "support/read_reply.h"

namespace zvn {
namespace {

using test::read_reply;

// The name holds ":" and "<", which Windows does not allow in file names, to show that reading
// leaves it alone. The size is a key that the list reader passes over.
constexpr std::string_view Graphic =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","sha256":"ab","name":"Star: <big>","collection":"Shapes/Stars","sizeBytes":5})";

TEST(GraphicsManifestResponse, ReadsPagesAndIgnoresExtraKeys) {
    auto const last = read_reply(R"({"graphics":[],"snapshot":"s","complete":true})", read_graphics_manifest_response);
    ASSERT_TRUE(last.has_value()) << last.error().text();
    EXPECT_TRUE(last->graphics.empty());
    EXPECT_EQ(last->nextCursor, std::nullopt);

    // This page is not complete, yet its cursor is null. The reader accepts that and does not
    // compare the two fields, so code that follows pages must handle the combination itself.
    auto const page = read_reply(R"({"graphics":[)" + std::string{Graphic} +
                                     R"(],"snapshot":"s","complete":false,"nextCursor":null})",
                                 read_graphics_manifest_response);
    ASSERT_TRUE(page.has_value()) << page.error().text();
    ASSERT_EQ(page->graphics.size(), 1u);
    EXPECT_EQ(page->graphics[0].name, "Star: <big>");  // unchanged; file naming sanitises later
    EXPECT_EQ(page->nextCursor, std::nullopt);
}

TEST(GraphicsManifestResponse, OneBadValueMakesTheWholeReplyUnreadable) {
    std::string const no_collection = R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","sha256":"a","name":"n"})";
    std::string const bad_id = R"({"id":"12345","sha256":"a","name":"n","collection":"c"})";
    // The plain literals are wrapped in std::string because a braced list in a for loop needs
    // elements of one type, and the others are strings built with +. Note the second body: "true"
    // in quotes is not a boolean.
    for (std::string const& body : {std::string{R"({"graphics":[],"complete":true})"},
                                    std::string{R"({"graphics":[],"snapshot":"s","complete":"true"})"},
                                    R"({"graphics":[)" + no_collection + R"(],"snapshot":"s","complete":true})",
                                    R"({"graphics":[)" + bad_id + R"(],"snapshot":"s","complete":true})"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(read_reply(body, read_graphics_manifest_response).has_value());
    }
}

TEST(GraphicResponse, NeedsItsGraphic) {
    auto const reply = read_reply(R"({"graphic":)" + std::string{Graphic} + "}", read_graphic_response);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->graphic.collection, "Shapes/Stars");
    // Null counts as no graphic, so a caller that gets a record can use the graphic without a
    // further check.
    EXPECT_FALSE(read_reply(R"({"graphic":null})", read_graphic_response).has_value());
}

}  // namespace
}  // namespace zvn
