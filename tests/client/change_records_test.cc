/*
 * Checks how the change feed is read: which keys may be missing, which values may be null, and
 * what form a cursor takes.
 */
#include "client/change_records.h"

#include <gtest/gtest.h>

#include "support/read_reply.h"

namespace zvn {
namespace {

using test::read_reply;

TEST(ChangesResponse, MissingOptionalKeysTakeTheirDefaults) {
    // Only the cursor is required. The rest defaults to no changes, no resync and no further page,
    // so a short reply means nothing new.
    auto const reply = read_reply(R"({"cursor":"42","unknown":{}})", read_changes_response);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->cursor, "42");
    EXPECT_TRUE(reply->changes.empty());
    EXPECT_FALSE(reply->resync);
    EXPECT_FALSE(reply->hasMore);

    // A deleted entry has no content to hash, so null is allowed for its sha256 and reads as
    // nullopt.
    auto const full = read_reply(
        R"({"cursor":"43","hasMore":true,"resync":false,"changes":[{"kind":"fonts","id":"x","op":"delete","sha256":null},{"kind":"graphics","id":"y","op":"upsert","sha256":"ab"}]})",
        read_changes_response);
    ASSERT_TRUE(full.has_value()) << full.error().text();
    ASSERT_EQ(full->changes.size(), 2u);
    EXPECT_EQ(full->changes[0].sha256, std::nullopt);
    EXPECT_EQ(full->changes[1], (ChangeEntry{"graphics", "y", "upsert", "ab"}));
    EXPECT_TRUE(full->hasMore);
}

TEST(ChangesResponse, NullWhereAValueIsExpectedFailsTheRead) {
    // Missing and null differ here: "changes" may be left out, but null in its place fails. The
    // other bodies lack the cursor, lack an entry's id or repeat a key.
    for (auto const* body : {R"({"cursor":null})", R"({"cursor":"1","changes":null})", R"({"cursor":"1","resync":null})",
                             R"({"cursor":"1","hasMore":null})", R"({"changes":[]})",
                             R"({"cursor":"1","changes":[{"kind":"fonts","op":"upsert"}]})", R"({"cursor":"1","cursor":"2"})"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(read_reply(body, read_changes_response).has_value());
    }
}

TEST(ChangeCursor, OneToTwentyDigits) {
    EXPECT_TRUE(is_valid_change_cursor("0"));
    // Twenty digits are as many as the largest unsigned 64-bit number has; the next case adds one
    // more and is refused.
    EXPECT_TRUE(is_valid_change_cursor("12345678901234567890"));
    EXPECT_FALSE(is_valid_change_cursor("123456789012345678901"));
    EXPECT_FALSE(is_valid_change_cursor(""));
    EXPECT_FALSE(is_valid_change_cursor("12a"));
    EXPECT_FALSE(is_valid_change_cursor("-1"));
}

}  // namespace
}  // namespace zvn
