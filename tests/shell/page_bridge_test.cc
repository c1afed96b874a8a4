/*
 * Tests both directions between the page and the program. Calls from the page are parsed into an
 * id, a command and arguments; replies and events are turned into JSON items, queued from any
 * thread, and taken in batches that become one script for the page. The queue's push result tells
 * the caller whether to wake the main thread, and a superseding key lets a newer progress report
 * replace one still waiting.
 */
#include "shell/page_bridge.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zvn {
namespace {

// The value is already JSON and is inserted as it stands, while the error is plain text that needs
// escaping. The error is compared after parsing, so quotes, markup and the line break must survive
// the round trip.
TEST(PageBridge, ReplyCarriesTheValueOrTheSentenceUnchanged) {
    EXPECT_EQ(reply_item(7, CommandAnswer{R"({"a":1})"}), R"({"id":7,"ok":true,"value":{"a":1}})");
    auto const error = nlohmann::json::parse(reply_item(8, std::unexpected(std::string{"Could not \"x\" <b>\n"})));
    EXPECT_EQ(error["ok"], false);
    EXPECT_EQ(error["error"], "Could not \"x\" <b>\n");
}

// The payload is JSON text, so "null" is valid. Items are joined unquoted into one script, where a
// malformed payload would break the whole batch, so it gives no item at all.
TEST(PageBridge, EventItemRefusesAPayloadThatIsNotJson) {
    EXPECT_EQ(event_item("state-changed", "null"), R"({"event":"state-changed","payload":null})");
    EXPECT_FALSE(event_item("sync-started", "{trigger").has_value());
}

// Ids start at 1: zero, negative and absent ids are refused. Absent arguments are allowed and
// become an empty object.
TEST(PageBridge, PageCallNeedsAnIdAndACommand) {
    auto call = parse_page_call(R"({"id":3,"command":"rename_device","args":{"name":"Desk"}})");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->id, 3u);
    EXPECT_EQ(call->command, "rename_device");
    EXPECT_EQ(call->args_json, R"({"name":"Desk"})");
    EXPECT_EQ(parse_page_call(R"({"id":4,"command":"app_snapshot"})")->args_json, "{}");
    for (std::string_view bad : {R"({"command":"x"})", R"({"id":0,"command":"x"})", R"({"id":-1,"command":"x"})",
                                 R"({"id":1,"command":5})", "[1]", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_page_call(bad).has_value());
    }
}

TEST(PageQueue, DeliversEveryThreadsItemsInTheOrderPushedAndWakesOncePerBatch) {
    PageQueue queue;
    constexpr int Threads = 4;
    constexpr int PerThread = 500;
    std::atomic<int> wakes{0};
    std::vector<std::string> delivered;
    std::atomic<bool> done{false};
    std::mutex order_mutex;
    std::vector<std::string> pushed;  // the global order in which pushes happened
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                std::string item = std::to_string(t) + ":" + std::to_string(i);
                // Held over both the record and the queue push; released between them, another
                // thread could slip in and the two orders would differ.
                std::lock_guard lock(order_mutex);  // makes "pushed" record the true push order
                pushed.push_back(item);
                if (queue.push(std::move(item))) ++wakes;
            }
        });
    }
    std::thread main_thread([&] {
        // "done" alone is not enough to stop, since items pushed after the last take may still be
        // waiting. Only this thread touches "delivered" until it is joined.
        while (!done || static_cast<int>(delivered.size()) < Threads * PerThread) {
            auto batch = queue.take();
            delivered.insert(delivered.end(), batch.begin(), batch.end());
            std::this_thread::yield();
        }
    });
    for (auto& t : threads) t.join();
    done = true;
    main_thread.join();
    EXPECT_EQ(delivered, pushed);
    EXPECT_GE(wakes.load(), 1);
    // The count depends on scheduling: one wake if a single batch takes everything, up to 2,000 if
    // each item is taken alone.
    EXPECT_LE(wakes.load(), Threads * PerThread);
}

// A push asks for a wake when it finds the queue empty, so "b" relies on the wake that "a" asked
// for. After the take, "c" must ask again.
TEST(PageQueue, AsksForOneDrainUntilTheQueueIsTaken) {
    PageQueue queue;
    EXPECT_TRUE(queue.push("a"));
    EXPECT_FALSE(queue.push("b"));
    EXPECT_EQ(delivery_script(queue.take()), "window.__zelvaneDeliver([a,b]);");
    EXPECT_TRUE(queue.push("c"));
}

// A burst of progress reaches the page as its newest report per phase, in its place after the
// events pushed before it; every other event is delivered.
TEST(PageQueue, KeepsOnlyTheNewestUndeliveredProgressOfEachPhase) {
    auto const progress = [](std::string_view phase, int done) {
        return "{\"phase\":\"" + std::string(phase) + "\",\"done\":" + std::to_string(done) + ",\"total\":9}";
    };
    PageQueue queue;
    // Pairs each item with its key as a real caller would; an empty key means the item replaces
    // nothing.
    auto const push = [&](std::string_view event, std::string const& payload) {
        return queue.push(*event_item(event, payload), superseding_key(event, payload));
    };
    EXPECT_TRUE(push("sync-started", R"({"trigger":"watcher"})"));
    EXPECT_FALSE(push("sync-progress", progress("uploading", 0)));
    EXPECT_FALSE(push("sync-font", R"({"sha256":"a"})"));
    EXPECT_FALSE(push("sync-progress", progress("uploading", 1)));
    EXPECT_FALSE(push("sync-font", R"({"sha256":"a"})"));
    EXPECT_FALSE(push("sync-progress", progress("graphics", 0)));
    EXPECT_FALSE(push("sync-progress", progress("graphics", 1)));
    EXPECT_FALSE(push("sync-progress", progress("graphics", 2)));
    // Eight pushes leave five items. Uploading 1 removes uploading 0 and stands at its own later
    // place, after the first sync-font. Graphics 2 removes graphics 0 and 1 but not the uploading
    // report, whose phase differs. The two identical sync-font events both stay.
    EXPECT_EQ(queue.take(), (std::vector<std::string>{
                                *event_item("sync-started", R"({"trigger":"watcher"})"),
                                *event_item("sync-font", R"({"sha256":"a"})"),
                                *event_item("sync-progress", progress("uploading", 1)),
                                *event_item("sync-font", R"({"sha256":"a"})"),
                                *event_item("sync-progress", progress("graphics", 2)),
                            }));
    // Once delivered, a report is the page's: the next one is queued anew.
    EXPECT_TRUE(push("sync-progress", progress("graphics", 3)));
    EXPECT_EQ(queue.take(), std::vector<std::string>{*event_item("sync-progress", progress("graphics", 3))});
    // Replies and events without a phase are never dropped.
    EXPECT_EQ(superseding_key("sync-progress", "{}"), "");
    // The event name decides as well as the payload: a phase inside another event gives no key.
    EXPECT_EQ(superseding_key("sync-font", progress("graphics", 0)), "");
}

}  // namespace
}  // namespace zvn
