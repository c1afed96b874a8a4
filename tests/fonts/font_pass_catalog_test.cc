// The catalog phase of a sync run: every page of one snapshot, or nothing.

#include <atomic>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/font_pass_fixture.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

// Runs the sync against a fake service and checks what it does with a paged catalog that is whole,
// changes midway, breaks off or never ends. The tests fill the fixture's fake catalog through
// `fonts`, or replace its answers with hand-built pages through `service.on`, then call `run()`.
// They judge the run by its outcome, the recorded requests and waits, the stored config and the
// managed fonts on disk. A reply must be set up before the run that reads it, and state in the
// fixture carries over between runs within one test.
constexpr char const* Catalog = "/api/sync/v1/fonts";

// Adds a builder for raw catalog pages and a managed font to serve as the thing a bad catalog
// could wrongly delete.
struct CatalogPages : test::FontPassFixture {
    static std::string page(nlohmann::json fonts, std::string const& snapshot, nlohmann::json cursor, bool complete) {
        // nlohmann/json turns a braced list of pairs that each start with a string into an object,
        // so the nested entitlements become an object too. A null `cursor` marks the last page;
        // `complete` is set apart from it so that a test can make the two disagree.
        nlohmann::json body{{"fonts", std::move(fonts)},
                            {"entitlements", {{"tier", "free"}, {"maxFonts", 0}, {"maxDesktopDevices", 0},
                                              {"maxFontFileBytes", 0}, {"storageMB", 0}}},
                            {"snapshot", snapshot},
                            {"nextCursor", std::move(cursor)},
                            {"complete", complete}};
        return body.dump();
    }
    // A managed font "Kept.ttf", which a broken catalog must not remove.
    void keep_a_managed_font() {
        test::write_bytes(folder("fonts") / "Kept.ttf", "kept");
        // The file and its record must both exist, since removal works from the records. A failed
        // ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(save_managed_fonts(ManagedManifest{{ManagedFont{*parse_uuid("00000000-0000-4000-8000-000000000001"),
                                                                    "k", "Kept.ttf",
                                                                    (folder("fonts") / "Kept.ttf").string(), 4,
                                                                    clock.now_utc()}}})
                        .has_value());
    }
    // Looks for the progress step that a run reports when it reaches its last phase, which tells a
    // full run from one that ended early with success.
    bool finished_normally() const { return std::ranges::find(progress, "finishing 0/0") != progress.end(); }
};

TEST_F(CatalogPages, ReadsEveryPageOfOneSnapshotWithEncodedQueries) {
    std::set<std::string> hashes;
    for (int i = 0; i < 5; ++i) hashes.insert(fonts.add("F" + std::to_string(i) + ".ttf", "bytes " + std::to_string(i)).sha256);
    // The fake serves two fonts a page although the client asks for 500, so five fonts take three
    // pages: 2, 2 and 1.
    fonts.set_page_size(2);
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // The first query has neither cursor nor snapshot; later ones send back both from the page
    // before. The snapshot holds a space, & and =, which would split or alter the query if they
    // were not encoded.
    EXPECT_EQ(fonts.page_queries(),
              (std::vector<std::string>{"pageSize=500",
                                        "pageSize=500&after=a0000000-0000-4000-8000-000000000001&snapshot=v6+%26%3d",
                                        "pageSize=500&after=a0000000-0000-4000-8000-000000000002&snapshot=v6+%26%3d"}));
    auto const stored = config();
    EXPECT_EQ(stored.remoteFontHashes, hashes);
    EXPECT_EQ(stored.remoteFontCount, 5u);
    EXPECT_EQ(stored.remoteFontIds.size(), 5u);
    EXPECT_EQ(stored.entitlements.tier, "pro");
    EXPECT_EQ(outcome->installed, 5u);
}

TEST_F(CatalogPages, ACatalogChangedBetweenPagesIsReadAgainFromItsFirstPage) {
    for (int i = 0; i < 3; ++i) fonts.add("F" + std::to_string(i) + ".ttf", "bytes " + std::to_string(i));
    fonts.set_page_size(1);
    bool changed = false;
    fonts.on_page([&](std::size_t index) {
        // The flag limits the change to one. If index 1 came round again in the second reading,
        // another added font would break that reading too.
        if (index == 1 && !changed) {
            changed = true;
            fonts.add("Late.ttf", "late bytes");
        }
    });
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // One broken attempt costs one wait, the first step of the backoff.
    EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>{500ms});
    EXPECT_EQ(fonts.page_queries().size(), 2u + 4u);  // the broken attempt, then all four pages
    EXPECT_EQ(config().remoteFontCount, 4u);
    EXPECT_EQ(outcome->installed, 4u);  // the broken attempt's fonts were dropped, not counted twice
}

TEST_F(CatalogPages, FiveChangesInARowEndTheRunEarlyAsASuccessThatRecordsNothing) {
    fonts.add("F.ttf", "bytes");
    // This answer is given to each catalog request, so no attempt can get past its first page.
    service.on("GET", Catalog, test::Reply::json(409, R"({"code":"catalog_changed","error":"Changed."})"));
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // Five attempts have four waits between them, each twice the last, 7.5 seconds in total.
    // Nothing is waited for after the fifth.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{500ms, 1s, 2s, 4s}));
    EXPECT_EQ(outcome->installed, 0u);
    EXPECT_EQ(outcome->graphics, std::nullopt);
    EXPECT_FALSE(finished_normally());
    // Without a catalog the run must not check in or set a sync time, as either would claim a sync
    // that did not happen.
    EXPECT_TRUE(requests_to("POST", "/api/sync/v1/devices/check-in").empty());
    EXPECT_EQ(config().lastSyncAt, std::nullopt);
}

TEST_F(CatalogPages, APaginationThatLoopsOrAnIncompleteLastPageRemovesNothing) {
    keep_a_managed_font();  // its catalog entry is missing from every broken reading below
    struct Case {
        std::string_view name;
        std::vector<test::Reply> pages;
        std::string message;
    };
    auto const cursor = "a0000000-0000-4000-8000-000000000007";
    // A single reply is served again for the next request, so the first case returns the cursor
    // just followed. In the second, the first page says complete but still has a cursor, so
    // reading goes on, and the flag of the last page decides.
    std::vector<Case> const cases = {
        {"the same cursor twice",
         {test::Reply::json(200, page(nlohmann::json::array(), "s", cursor, false))},
         "Font catalog pagination is inconsistent. Retry synchronization."},
        {"last page incomplete after a complete one",
         {test::Reply::json(200, page(nlohmann::json::array(), "s", cursor, true)), test::Reply::json(200, page(nlohmann::json::array(), "s", nullptr, false))},
         "The server returned an incomplete font catalog. No fonts were removed."},
    };
    // The cases share one fixture and one kept font, so a case that removed it would make the next
    // one fail as well.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("GET", Catalog, c.pages);
        auto const outcome = run();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().message, c.message);
        EXPECT_TRUE(std::filesystem::exists(folder("fonts") / "Kept.ttf"));
        EXPECT_EQ(managed().size(), 1u);
        EXPECT_EQ(config().lastError, c.message);
    }
}

TEST_F(CatalogPages, ACatalogThatNeverEndsEndsTheRunAsUnreadable) {
    keep_a_managed_font();
    // Empty pages, never complete, each pointing at a new page.
    std::atomic<std::uint64_t> served{0};
    service.on("GET", Catalog, [&](test::RecordedRequest const&) {
        // The count becomes twelve hex digits at the end of the cursor, for example 00000000000a
        // for page 10. No cursor repeats, so the check for a repeated cursor cannot end this run
        // and the page limit has to.
        auto const n = ++served;
        return test::Reply::json(
            200, page(nlohmann::json::array(), "s", fmt::format("a0000000-0000-4000-8000-{:012x}", n), false));
    });
    auto const outcome = run();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "Zelvane sent an unreadable response. Try again shortly.");
    EXPECT_EQ(served.load(), 500u);  // the pages five times the most fonts would fill
    EXPECT_TRUE(std::filesystem::exists(folder("fonts") / "Kept.ttf"));
    EXPECT_EQ(managed().size(), 1u);
}

}  // namespace
}  // namespace zvn
