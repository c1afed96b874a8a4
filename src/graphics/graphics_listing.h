#pragma once

// The whole Graphics Library listing, read page by page from one snapshot at the start of every
// graphics run.
//
// Parsing the listing is most of what it costs when nothing changed (about 200 bytes of JSON per
// graphic), so the pages of the last whole listing are remembered as the SHA-256 of each reply
// with what it read as. A page whose reply is byte for byte the same page as last time (same
// request, status, content type and body) reads as the same items without being parsed again; a
// listing whose every page is the same is the last listing itself. Only the last whole listing is
// kept, so memory stays bounded by the library's size.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "adapters/sync_engines.h"
#include "client/graphics_records.h"
#include "client/service_error.h"

namespace zvn {

class ApiClient;

struct ListedGraphics {
    std::vector<RemoteGraphic> graphics;  // in listing order
    std::set<Uuid> ids;                   // of `graphics`, once each

    friend bool operator==(ListedGraphics const& a, ListedGraphics const& b) { return a.graphics == b.graphics; }
};
// Never changed once read: a later run that reads the same pages shares it.
using GraphicsListing = std::shared_ptr<ListedGraphics const>;

// The whole listing, read from one snapshot; none when the library kept changing through every
// try. Pages of 500; at most 100,000 graphics before a further page is refused, and at most 1,000
// pages (a listing that never ends is the unreadable-response error).
[[nodiscard]] std::expected<std::optional<GraphicsListing>, ServiceError> read_graphics_listing(
    ApiClient& client, WorkerSleep const& sleep);

// How many listing pages this process has parsed: what remembering them saves.
[[nodiscard]] std::uint64_t graphics_listing_pages_parsed();
// Drops the remembered pages, as a start of the program does.
void forget_graphics_listing_pages();

}  // namespace zvn
