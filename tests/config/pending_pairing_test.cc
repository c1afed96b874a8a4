/*
 * Checks how a pairing that waits for confirmation is read from JSON, written back and judged
 * expired. Text goes through json::parse and then read_pending_pairing, and either step may refuse
 * it. Writing is not the mirror of reading: a secret is accepted on the way in but left out on the
 * way out.
 */
#include "config/pending_pairing.h"

#include <chrono>
#include <string_view>

#include <gtest/gtest.h>

#include "base/rfc3339.h"

namespace zvn {
namespace {

// Joins both steps into one result, so a test sees a syntax error and a refused record in the same
// way.
json::Read<PendingPairing> pairing_from(std::string_view text) {
    auto document = json::parse(text);
    if (!document) {
        return std::unexpected(document.error());
    }
    return read_pending_pairing(document->root());
}

TEST(PendingPairing, KeepsAnOldSecretButNeverWritesIt) {
    // Keys come in another order, the id is in braces and capitals, and "other" is unknown. The
    // output has a fixed key order, the id in plain lower case and no unknown key.
    auto read = pairing_from(
        R"({"secret":"s3cr3t","expiresAt":"2026-03-01T12:10:00Z","verificationUrl":"https://zelvane.com/connect",)"
        R"("code":"ABCD-1234","pairingId":"{7D444840-9DC0-11D1-B245-5FFDCE74FAD2}","other":null})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->secret, "s3cr3t");
    EXPECT_EQ(pending_pairing_json(*read),
              R"({"pairingId":"7d444840-9dc0-11d1-b245-5ffdce74fad2","code":"ABCD-1234",)"
              R"("verificationUrl":"https://zelvane.com/connect","expiresAt":"2026-03-01T12:10:00Z"})");
}

TEST(PendingPairing, RefusesIncompleteRecords) {
    struct Case {
        std::string_view name, text, error;
    };
    // The second row lacks three keys, and the error names pairingId, the first in the record's
    // own order.
    constexpr Case cases[] = {
        {"no code", R"({"pairingId":"7d444840-9dc0-11d1-b245-5ffdce74fad2","verificationUrl":"u","expiresAt":"2026-03-01T12:00:00Z"})",
         "missing field `code`"},
        {"first missing key named", R"({"expiresAt":"2026-03-01T12:00:00Z"})", "missing field `pairingId`"},
        {"id that is not a UUID", R"({"pairingId":"12","code":"c","verificationUrl":"u","expiresAt":"2026-03-01T12:00:00Z"})",
         ""},
        {"secret that is not text",
         R"({"pairingId":"7d444840-9dc0-11d1-b245-5ffdce74fad2","code":"c","verificationUrl":"u","expiresAt":"2026-03-01T12:00:00Z","secret":5})",
         "invalid type"},
        {"not an object", R"("x")", "struct PendingPairing"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = pairing_from(c.text);
        ASSERT_FALSE(read);
        // An empty expected text is found in any message, so the row with the bad id checks only
        // that it is refused.
        EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().text();
    }
}

TEST(PendingPairing, ExpiresAtItsExpiryTime) {
    PendingPairing pairing;
    pairing.expiresAt = parse_rfc3339("2026-03-01T12:10:00Z").value();
    // The limit itself counts as expired: 12:10:00 is too late, one nanosecond earlier is still in
    // time.
    EXPECT_FALSE(is_pairing_expired(pairing, pairing.expiresAt - std::chrono::nanoseconds{1}));
    EXPECT_TRUE(is_pairing_expired(pairing, pairing.expiresAt));
    EXPECT_TRUE(is_pairing_expired(pairing, pairing.expiresAt + std::chrono::seconds{1}));
}

}  // namespace
}  // namespace zvn
