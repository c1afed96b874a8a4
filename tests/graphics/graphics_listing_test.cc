/*
 * Checks that reading the paged graphics listing reuses pages that came back unchanged and yields
 * what a read from scratch would. A test service hands out pages linked by cursors, the tests swap
 * single replies between reads, and a count of parsed pages, sampled before and after, shows how
 * much work a read did. Remembered pages outlive the client that read them, so fresh() has to
 * forget them before a count means anything. The last two tests cover a read that fails midway and
 * a listing without an end.
 */
#include "graphics/graphics_listing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/api_client.h"
#include "support/test_service.h"

namespace zvn {
namespace {

using test::Reply;

// Three pages of two graphics; the test changes a page's reply between reads.
struct ThreePages {
    test::TestService service;
    // The handler looks these up on each request through this, so a reply assigned here is what
    // the next read gets, and the object must stay where it was built.
    std::vector<Reply> replies;

    ThreePages() {
        for (int page = 0; page < 3; ++page) replies.push_back(Reply::json(200, body(page, "Star")));
        service.on("GET", "/api/sync/v1/graphics", [this](test::RecordedRequest const& request) {
            // body(n) hands out the cursor ending in n + 1, so page 0 leads to replies[1]. A
            // request with neither cursor gets the first page.
            if (request.query.find("after=e0000000-0000-4000-8000-000000000002") != std::string::npos)
                return replies[2];
            if (request.query.find("after=e0000000-0000-4000-8000-000000000001") != std::string::npos)
                return replies[1];
            return replies[0];
        });
    }

    static std::string graphic(int n, std::string const& name) {
        return R"({"id":"a0000000-0000-4000-8000-00000000000)" + std::to_string(n) +
               R"(","sha256":"aa","name":")" + name + std::to_string(n) + R"(","collection":"Set"})";
    }

    // Page 1 holds graphics 2 and 3, says complete false and points at the cursor ending in 2;
    // page 2 holds 4 and 5, says complete true and has a null cursor.
    static std::string body(int page, std::string const& name) {
        auto const cursor = page == 2 ? std::string("null")
                                      : "\"e0000000-0000-4000-8000-00000000000" + std::to_string(page + 1) + "\"";
        return R"({"graphics":[)" + graphic(2 * page, name) + "," + graphic(2 * page + 1, name) +
               R"(],"snapshot":"s1","complete":)" + (page == 2 ? "true" : "false") + R"(,"nextCursor":)" + cursor +
               "}";
    }

    // The listing read, with how many pages were parsed for it.
    std::pair<GraphicsListing, std::uint64_t> read() {
        auto client = api_client_new(service.base_url(), std::string("device-token"), SyncRunTimeouts);
        EXPECT_TRUE(client.has_value());
        // The counter is not reset here, so the work of this read is the difference between two
        // samples.
        auto const parsed = graphics_listing_pages_parsed();
        auto listing = read_graphics_listing(*client, [](std::chrono::nanoseconds) {});
        EXPECT_TRUE(listing && *listing);
        return {listing && *listing ? **listing : GraphicsListing{}, graphics_listing_pages_parsed() - parsed};
    }

    // What a process that remembers nothing reads.
    GraphicsListing fresh() {
        forget_graphics_listing_pages();
        auto [listing, parsed] = read();
        EXPECT_EQ(parsed, 3u);
        return listing;
    }
};

TEST(GraphicsListing, PagesReadAsBeforeAreNotParsedAgain) {
    ThreePages pages;
    auto const first = pages.fresh();
    ASSERT_EQ(first->graphics.size(), 6u);
    EXPECT_EQ(first->ids.size(), 6u);
    auto const [again, parsed] = pages.read();
    EXPECT_EQ(parsed, 0u);
    EXPECT_EQ(again, first) << "the same listing, shared";
}

TEST(GraphicsListing, ReadsAsAFreshReadFromThePageThatDiffers) {
    struct Case {
        char const* name;
        std::size_t page;
        Reply reply;
        std::uint64_t parsed;
    };
    // Parsing starts at the page that differs and goes on to the end, even over later pages that
    // are unchanged, so the expected count is 3 minus the page index: page 1 gives 2. Status and
    // content type belong to what is compared, not just the body.
    Case const cases[] = {
        {"the last page's body", 2, Reply::json(200, ThreePages::body(2, "Moon")), 1},
        {"the middle page's body", 1, Reply::json(200, ThreePages::body(1, "Moon")), 2},
        {"the first page's body", 0, Reply::json(200, ThreePages::body(0, "Moon")), 3},
        {"another status, same body", 1, Reply::json(203, ThreePages::body(1, "Star")), 2},
        {"another content type, same body",
         1, Reply::bytes(200, ThreePages::body(1, "Star"), "application/json; charset=utf-8"), 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ThreePages pages;
        (void)pages.fresh();
        pages.replies[c.page] = c.reply;
        auto const [listing, parsed] = pages.read();
        EXPECT_EQ(parsed, c.parsed);
        // fresh() forgets what the read above remembered, so this listing comes from the same
        // replies with no reuse.
        auto const expected = pages.fresh();
        ASSERT_TRUE(listing && expected);
        EXPECT_EQ(*listing, *expected);
        EXPECT_EQ(pages.read().second, 0u) << "the new pages are remembered";
    }
}

TEST(GraphicsListing, AFailedReadIsNotRemembered) {
    ThreePages pages;
    (void)pages.fresh();
    auto const good = pages.replies[1];
    pages.replies[1] = Reply::json(200, ThreePages::body(1, "Star")).cut_after(20);
    auto client = api_client_new(pages.service.base_url(), std::string("device-token"), SyncRunTimeouts);
    ASSERT_TRUE(client.has_value());
    auto const failed = read_graphics_listing(*client, [](std::chrono::nanoseconds) {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "Zelvane sent an unreadable response. Try again shortly.");
    pages.replies[1] = good;
    EXPECT_EQ(pages.read().second, 0u) << "the last whole listing is still the one remembered";
}

TEST(GraphicsListing, AListingThatNeverEndsIsUnreadable) {
    // Empty pages, never complete, each pointing at a new page.
    test::TestService service;
    std::atomic<std::uint64_t> served{0};
    service.on("GET", "/api/sync/v1/graphics", [&](test::RecordedRequest const&) {
        // Each reply carries a new cursor, such as one ending in 0000000003e8 for the 1,000th, so
        // looking for a repeated cursor could not end this read; the page limit has to.
        auto const n = ++served;
        return Reply::json(200, R"({"graphics":[],"snapshot":"s1","complete":false,"nextCursor":"e0000000-0000-4000-8000-)" +
                                    fmt::format("{:012x}", n) + R"("})");
    });
    auto client = api_client_new(service.base_url(), std::string("device-token"), SyncRunTimeouts);
    ASSERT_TRUE(client.has_value());
    auto const read = read_graphics_listing(*client, [](std::chrono::nanoseconds) {});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "Zelvane sent an unreadable response. Try again shortly.");
    EXPECT_EQ(served.load(), 1'000u);  // the pages five times the most graphics would fill
}

}  // namespace
}  // namespace zvn
