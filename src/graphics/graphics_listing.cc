#include "graphics/graphics_listing.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "base/sha256.h"
#include "client/api_client.h"
#include "client/url.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

constexpr char const* ListingPath = "/api/sync/v1/graphics";
constexpr char const* PageSize = "500";
constexpr char const* CatalogChanged = "catalog_changed";
// Bounds the memory a misbehaving service can make us hold (one more page may follow).
constexpr std::size_t MostListedGraphics = 100'000;
// A listing that never ends (pages that add nothing, each with a new cursor) would be followed
// for ever: five times the full pages that the most graphics fill is room for short pages.
constexpr std::size_t MostListingPages = MostListedGraphics / 500 * 5;
// The pauses after the first three tries that found the library changing; a fourth ends the run.
constexpr std::array<std::chrono::milliseconds, 3> ChangedRetryDelays{500ms, 1000ms, 2000ms};

std::atomic<std::uint64_t> pages_parsed{0};

// One page's reply and what it read as, apart from its graphics.
struct PageMark {
    std::string path;
    std::uint16_t status = 0;
    std::optional<std::string> contentType;
    std::string sha256;  // of the body
    std::string snapshot;
    bool complete = false;
    std::optional<Uuid> nextCursor;
    std::size_t graphics = 0;  // how many graphics the page lists
};

bool same_reply(PageMark const& a, PageMark const& b) {
    return a.path == b.path && a.status == b.status && a.contentType == b.contentType && a.sha256 == b.sha256;
}

// The pages of the last whole listing, in order, and the listing they made.
struct Remembered {
    std::vector<PageMark> pages;
    GraphicsListing listing;
};

struct Memory {
    std::mutex mutex;
    Remembered last;
};

Memory& memory() {
    static Memory instance;
    return instance;
}

Remembered remembered() {
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    return m.last;
}

void remember(Remembered pages) {
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    m.last = std::move(pages);
}

ServiceError library_changed() {
    auto error = local_error("Graphics library changed. Retry.");
    error.code = CatalogChanged;
    return error;
}

// One read of the listing. While every page so far is the same as the same page last time, its
// graphics are the leading graphics of the last listing and nothing is copied; the first page
// that differs copies them and is parsed, as is every page after it.
class ListingRead {
public:
    explicit ListingRead(Remembered last) : last_(std::move(last)) {}

    std::expected<PageMark const*, ServiceError> page(ApiClient& client, std::string path) {
        auto reply = api_get_reply(client, path);
        if (!reply) return std::unexpected(std::move(reply.error()));
        PageMark mark;
        mark.path = std::move(path);
        mark.status = reply->status;
        if (auto const type = reply->header("Content-Type")) mark.contentType = std::string(*type);
        if (!reply->body_error) mark.sha256 = sha256_hex(reply->body);
        auto const index = marks_.size();
        if (same_ && !reply->body_error && index < last_.pages.size() && same_reply(last_.pages[index], mark)) {
            marks_.push_back(last_.pages[index]);
            leading_ += marks_.back().graphics;
            return &marks_.back();
        }
        if (same_) {
            same_ = false;
            if (leading_ > 0) graphics_.assign(last_.listing->graphics.begin(), last_.listing->graphics.begin() + leading_);
        }
        auto read = read_graphics_manifest_reply(*reply);
        pages_parsed.fetch_add(1, std::memory_order_relaxed);
        if (!read) return std::unexpected(std::move(read.error()));
        mark.snapshot = std::move(read->snapshot);
        mark.complete = read->complete;
        mark.nextCursor = read->nextCursor;
        mark.graphics = read->graphics.size();
        graphics_.insert(graphics_.end(), std::make_move_iterator(read->graphics.begin()),
                         std::make_move_iterator(read->graphics.end()));
        marks_.push_back(std::move(mark));
        return &marks_.back();
    }

    [[nodiscard]] std::size_t graphics() const { return same_ ? leading_ : graphics_.size(); }

    // The listing of a read whose every page was read, remembered for the next run.
    GraphicsListing finish() {
        if (same_ && marks_.size() == last_.pages.size() && last_.listing) return last_.listing;
        if (same_ && leading_ > 0) graphics_.assign(last_.listing->graphics.begin(), last_.listing->graphics.begin() + leading_);
        ListedGraphics listed{std::move(graphics_), {}};
        for (auto const& graphic : listed.graphics) listed.ids.insert(graphic.id);
        auto listing = std::make_shared<ListedGraphics const>(std::move(listed));
        remember(Remembered{std::move(marks_), listing});
        return listing;
    }

private:
    Remembered last_;
    std::vector<PageMark> marks_;
    std::vector<RemoteGraphic> graphics_;  // once a page differed
    std::size_t leading_ = 0;              // graphics of the pages read while all were the same
    bool same_ = true;
};

std::expected<GraphicsListing, ServiceError> read_listing_once(ApiClient& client) {
    ListingRead read(remembered());
    auto first = read.page(client, path_with_query(ListingPath, {{"pageSize", PageSize}}));
    if (!first) return std::unexpected(std::move(first.error()));
    auto const snapshot = (*first)->snapshot;
    bool complete = (*first)->complete;
    auto cursor = (*first)->nextCursor;
    std::set<Uuid> followed;
    while (cursor) {
        if (!followed.insert(*cursor).second || read.graphics() > MostListedGraphics)
            return std::unexpected(local_error("Graphics library pagination is inconsistent. Retry synchronization."));
        if (followed.size() >= MostListingPages) return std::unexpected(unreadable_response_error());
        auto page = read.page(client, path_with_query(ListingPath, {{"pageSize", PageSize},
                                                                    {"after", to_string(*cursor)},
                                                                    {"snapshot", snapshot}}));
        if (!page) return std::unexpected(std::move(page.error()));
        if ((*page)->snapshot != snapshot) return std::unexpected(library_changed());
        complete = (*page)->complete;
        cursor = (*page)->nextCursor;
    }
    // Graphics missing from an incomplete listing would be archived here as deleted there.
    if (!complete)
        return std::unexpected(local_error("The server returned an incomplete graphics library. Nothing was removed."));
    return read.finish();
}

}  // namespace

std::expected<std::optional<GraphicsListing>, ServiceError> read_graphics_listing(ApiClient& client,
                                                                                 WorkerSleep const& sleep) {
    for (std::size_t attempt = 0;; ++attempt) {
        auto listing = read_listing_once(client);
        if (listing) return std::move(*listing);
        if (listing.error().code != CatalogChanged) return std::unexpected(std::move(listing.error()));
        if (attempt == ChangedRetryDelays.size()) return std::nullopt;
        sleep(ChangedRetryDelays[attempt]);
    }
}

std::uint64_t graphics_listing_pages_parsed() { return pages_parsed.load(std::memory_order_relaxed); }

void forget_graphics_listing_pages() { remember(Remembered{}); }

}  // namespace zvn
