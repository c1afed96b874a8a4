#pragma once

// The wire between the program and its page, apart from WebKit: what a page message must look
// like, how replies and events are written for the page, and the one queue that carries both to
// the main thread in the order they were produced. The shell only posts what `PageQueue` hands it.

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zvn {

// A command call of the page: {"id": <positive integer>, "command": "<name>", "args": {...}}.
struct PageCall {
    std::uint64_t id = 0;
    std::string command;
    std::string args_json;  // compact JSON; "{}" when the page sent none
};

[[nodiscard]] std::expected<PageCall, std::string> parse_page_call(std::string_view message);

// A command's answer: its value as compact JSON text, or the one sentence the page shows.
using CommandAnswer = std::expected<std::string, std::string>;

// {"id":N,"ok":true,"value":V} or {"id":N,"ok":false,"error":"<sentence>"}.
[[nodiscard]] std::string reply_item(std::uint64_t id, CommandAnswer const& answer);
// {"event":"<name>","payload":P}; fails when the payload is not JSON, so one bad event cannot
// break the delivery of the others.
[[nodiscard]] std::expected<std::string, std::string> event_item(std::string_view event,
                                                                 std::string_view payload_json);

// The script that hands a batch of items to the injected bridge, in order.
[[nodiscard]] std::string delivery_script(std::vector<std::string> const& items);

// The key under which a newer event makes an older one that was not delivered yet pointless: a
// "sync-progress" names where the run is now, so only the newest of each phase matters (one per
// phase stays, since the page takes the upload total from the "uploading" phase). Empty for
// every other event, each of which is delivered.
[[nodiscard]] std::string superseding_key(std::string_view event, std::string_view payload_json);

// Replies and events from every thread, delivered on the main thread in the order pushed.
class PageQueue {
public:
    // True when the queue was idle: the caller must then schedule one `take` on the main thread.
    // An item with a non-empty `key` replaces a queued one with the same key: the older is
    // dropped and the newer goes to the end, where it belongs in the order.
    [[nodiscard]] bool push(std::string item, std::string key = {});
    // Everything queued so far; the queue becomes idle again.
    [[nodiscard]] std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> items_;
    std::vector<std::string> keys_;  // beside items_, empty for an item without a key
    bool scheduled_ = false;
};

}  // namespace zvn
