/*
 * Runs poll_changes against canned service replies and checks what a poll asks, stores and
 * returns. A poll sends the stored cursor, then either moves it to the reply's cursor or, when a
 * sync is needed, keeps it and puts the new one in pendingChangeCursor. The failure count and the
 * feed's availability outlive a single poll, so the order of polls matters within a test.
 */
#include "sync/change_feed.h"

#include <gtest/gtest.h>

#include "adapters/sync_flags.h"
#include "support/log_capture.h"
#include "support/sync_fixture.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

constexpr char const* Changes = "/api/sync/v1/changes";
constexpr char const* KnownHash = "abababababababababababababababababababababababababababababababab";
constexpr char const* KnownId = "00000000-0000-4000-8000-000000000001";

struct ChangeFeedTest : test::SyncFixture {
    void SetUp() override {
        pair();
        // Upserts are matched against the catalog by hash and deletes by id, so the known font
        // needs both entries.
        change_config([](AppConfig& c) {
            c.remoteFontHashes.insert(KnownHash);
            c.remoteFontIds[KnownHash] = *parse_uuid(KnownId);
        });
        // Start every test with no failures counted and the feed available.
        service.on("GET", Changes, test::Reply::json(200, R"({"cursor":"1"})"));
        (void)poll_changes(services());
        // Drops the poll above from the record, so that tests expecting zero requests count only
        // their own.
        service.clear_requests();
    }
    // The reply stays registered, so a plain poll_changes later in a test receives it again.
    ChangePollOutcome poll_with(test::Reply reply) {
        service.on("GET", Changes, std::move(reply));
        return poll_changes(services());
    }
};

// A stored cursor that fails the test is left out of the query, but the request is still made.
// Twenty nines exceed the largest unsigned 64-bit number, so a cursor cannot be passed through
// such an integer on its way to the query.
TEST_F(ChangeFeedTest, SendsOnlyAStoredCursorOfOneToTwentyDigits) {
    struct Case {
        std::string_view name;
        std::optional<std::string> stored;
        std::string query;
    };
    std::vector<Case> const cases = {
        {"zero", "0", "since=0"},
        {"twenty digits", std::string(20, '9'), "since=" + std::string(20, '9')},
        {"twenty-one digits", std::string(21, '9'), ""},
        {"empty", "", ""},
        {"a letter", "12a", ""},
        {"an injected pair", "1&since=2", ""},
        {"none", std::nullopt, ""},
    };
    service.on("GET", Changes, test::Reply::json(200, R"({"cursor":"5","changes":[{"kind":"graphics","id":"x","op":"upsert"}]})"));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        change_config([&](AppConfig& config) { config.changeCursor = c.stored; });
        (void)poll_changes(services());
        EXPECT_EQ(service.last_request().path, Changes);
        EXPECT_EQ(service.last_request().query, c.query);
        // Asked for a sync: the stored cursor stays, even one that failed the test.
        EXPECT_EQ(config().changeCursor, c.stored);
        EXPECT_EQ(config().pendingChangeCursor, "5");
    }
}

// A font change that cannot be matched leads to a sync: a missing hash, a hash in other letter
// case, an id that does not parse or an op spelled "Upsert". The id without hyphens parses to
// KnownId, so its delete counts as known. Kinds the poll does not handle are passed over and the
// cursor moves on.
TEST_F(ChangeFeedTest, DecidesWhetherChangesNeedASync) {
    struct Case {
        std::string_view name;
        std::string changes;
        bool sync;
    };
    std::vector<Case> const cases = {
        {"nothing", "[]", false},
        {"font already in the catalog", std::string(R"([{"kind":"fonts","id":"a","op":"upsert","sha256":")") + KnownHash + R"("}])", false},
        {"same hash in upper case", R"([{"kind":"fonts","id":"a","op":"upsert","sha256":")" + std::string(KnownHash).replace(0, 2, "AB") + R"("}])", true},
        {"font upsert without hash", R"([{"kind":"fonts","id":"a","op":"upsert","sha256":null}])", true},
        {"delete of an id that is no UUID", R"([{"kind":"fonts","id":"nope","op":"delete"}])", true},
        {"delete of an unknown font", R"([{"kind":"fonts","id":"00000000-0000-4000-8000-000000000002","op":"delete"}])", false},
        {"delete of a known font, plain form", R"([{"kind":"fonts","id":"00000000000040008000000000000001","op":"delete"}])", true},
        {"capitalised op", R"([{"kind":"fonts","id":"a","op":"Upsert","sha256":")" + std::string(KnownHash) + R"("}])", true},
        {"graphics", R"([{"kind":"graphics","id":"g","op":"delete"}])", true},
        {"projects", R"([{"kind":"projects","id":"p","op":"upsert"}])", true},
        {"placeholder kind", R"([{"kind":"lightburn-art","id":"l","op":"upsert"}])", false},
        {"unknown kind", R"([{"kind":"stickers","id":"s","op":"upsert"}])", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have moved the cursor to 7 or left 7 pending, so both fields are set
        // afresh.
        change_config([](AppConfig& config) {
            config.changeCursor = "1";
            config.pendingChangeCursor.reset();
        });
        auto const outcome = poll_with(test::Reply::json(200, R"({"cursor":"7","changes":)" + c.changes + "}"));
        EXPECT_EQ(outcome.requestSync, c.sync);
        EXPECT_EQ(outcome.nextPollIn, 30s);
        EXPECT_FALSE(outcome.stateChanged);
        // With a sync requested, the cursor stays at 1 and 7 waits as pending, so a poll made
        // before the sync finishes still asks from 1. Otherwise 7 is stored at once.
        EXPECT_EQ(config().changeCursor, c.sync ? "1" : "7");
        EXPECT_EQ(config().pendingChangeCursor, c.sync ? std::optional<std::string>("7") : std::nullopt);
    }
}

// A sync can be requested without any listed change: by the resync flag, or by a successful reply
// while syncPaused is still set. With hasMore the next poll comes after 3 s instead of 30 s, and a
// reply without a changes list counts as having none.
TEST_F(ChangeFeedTest, ResyncPauseAndMorePages) {
    test::LogCapture log;
    auto const resync = poll_with(test::Reply::json(200, R"({"cursor":"8","changes":[],"resync":true})"));
    EXPECT_TRUE(resync.requestSync);
    EXPECT_TRUE(log.contains("INFO  zvn_desktop_lib::changes Change feed reports 0 change(s) (resync); requesting a sync."));

    auto const more = poll_with(test::Reply::json(200, R"({"cursor":"9","hasMore":true})"));
    EXPECT_FALSE(more.requestSync);
    EXPECT_EQ(more.nextPollIn, 3s);

    change_config([](AppConfig& c) { c.syncPaused = true; });
    EXPECT_TRUE(poll_with(test::Reply::json(200, R"({"cursor":"10"})")).requestSync);
}

// Status 200 does not save a reply whose cursor is empty, has twenty-one digits or holds a letter.
// Two such polls in a row wait 60 s and then 120 s, and neither cursor field is touched.
TEST_F(ChangeFeedTest, AnInvalidReplyCursorIsAFailedPollThatBacksOff) {
    for (auto const* cursor : {"", "123456789012345678901", "1a"}) {
        SCOPED_TRACE(cursor);
        change_config([](AppConfig& c) { c.changeCursor = "1"; });
        auto const first = poll_with(test::Reply::json(200, std::string(R"({"cursor":")") + cursor + "\"}"));
        auto const second = poll_changes(services());
        EXPECT_EQ(first.nextPollIn, 60s);
        EXPECT_EQ(second.nextPollIn, 120s);
        EXPECT_EQ(config().changeCursor, "1");
        EXPECT_EQ(config().pendingChangeCursor, std::nullopt);
        (void)poll_with(test::Reply::json(200, R"({"cursor":"1"})"));  // resets the count
    }
}

// The cases run in order and share one failure count. Retry-After can lengthen the wait but not
// bring it below 30 s: 10 gives 30 s, 45 gives 45 s. Ordinary failures wait 60 s, then 120 s, and
// the third stays at 120 s.
TEST_F(ChangeFeedTest, FailureDelaysByKind) {
    struct Case {
        std::string_view name;
        test::Reply reply;
        std::chrono::nanoseconds next;
    };
    std::vector<Case> const cases = {
        {"rate limited, 10 s", test::Reply::json(429, "{}").with_header("Retry-After", "10"), 30s},
        {"rate limited, 45 s", test::Reply::json(429, "{}").with_header("Retry-After", "45"), 45s},
        {"rate limited, 30 s", test::Reply::json(429, "{}").with_header("Retry-After", "30"), 30s},
        {"rate limited by code", test::Reply::json(400, R"({"code":"rate_limited"})"), 60s},
        {"not found", test::Reply::json(404, "{}"), 900s},
        // None of the above counted: the first ordinary failure waits 60 s.
        {"server error", test::Reply::json(500, "{}"), 60s},
        {"server error again", test::Reply::json(502, "{}"), 120s},
        {"unreadable", test::Reply::json(200, "[]"), 120s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(poll_with(c.reply).nextPollIn, c.next);
    }
    // The 404 made the feed unavailable and the later failures left it so. The successful poll
    // below restores it and resets the count, which is why the last 500 waits 60 s again.
    EXPECT_FALSE(change_feed_available());
    EXPECT_EQ(poll_with(test::Reply::json(200, R"({"cursor":"3"})")).nextPollIn, 30s);
    EXPECT_TRUE(change_feed_available());
    EXPECT_EQ(poll_with(test::Reply::json(500, "{}")).nextPollIn, 60s);
}

TEST_F(ChangeFeedTest, APauseIsStoredOnce) {
    change_config([](AppConfig& c) { c.lastError = "old"; });
    auto const paused = test::Reply::json(403, R"({"code":"sync_paused","error":"Paused."})");
    auto const first = poll_with(paused);
    EXPECT_EQ(first.nextPollIn, 60s);
    EXPECT_TRUE(first.stateChanged);
    EXPECT_TRUE(config().syncPaused);
    EXPECT_EQ(config().lastError, std::nullopt);
    // The same 403 arrives again, but the pause is already stored, so there is no new state to
    // report.
    EXPECT_FALSE(poll_changes(services()).stateChanged);
}

TEST_F(ChangeFeedTest, ARejectedCredentialDisconnectsAndThenNothingIsAsked) {
    auto const outcome = poll_with(test::Reply::json(401, "{}"));
    EXPECT_EQ(outcome.nextPollIn, 30s);
    EXPECT_TRUE(outcome.stateChanged);
    EXPECT_EQ(config().deviceId, std::nullopt);
    // Removes the rejected request, so the zero below speaks for the second poll alone, which has
    // no device left to ask for.
    service.clear_requests();
    auto const next = poll_changes(services());
    EXPECT_EQ(next.nextPollIn, 30s);
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(ChangeFeedTest, NoCursorIsStoredForADeviceChangedDuringThePoll) {
    change_config([](AppConfig& c) { c.changeCursor = "1"; });
    auto const other = *parse_uuid("00000000-0000-4000-8000-0000000000bb");
    // The device changes while the poll is waiting for its reply. Cursor 44 answers the old
    // device's question and must not be stored for the new one.
    service.on("GET", Changes, [&](test::RecordedRequest const&) {
        (void)update_config([&](AppConfig& c) { c.deviceId = other; });
        return test::Reply::json(200, R"({"cursor":"44"})");
    });
    (void)poll_changes(services());
    EXPECT_EQ(config().changeCursor, "1");
}

TEST_F(ChangeFeedTest, NothingIsAskedWithoutAutoSync) {
    change_config([](AppConfig& c) { c.autoSync = false; });
    auto const outcome = poll_changes(services());
    EXPECT_EQ(outcome.nextPollIn, 30s);
    EXPECT_FALSE(outcome.requestSync);
    EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace zvn
