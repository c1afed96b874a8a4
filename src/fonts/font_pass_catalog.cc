// The catalog phase of the font pass: the whole online catalog, read page by page from one
// snapshot. The catalog decides what this computer removes, so only a catalog the service calls
// complete, read from one unchanged snapshot, is used.

#include <array>
#include <chrono>
#include <set>

#include "client/api_client.h"
#include "client/url.h"
#include "fonts/font_pass.h"
#include "logging/logging.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view LogTarget = "zvn_desktop_lib::sync";
constexpr char const* CatalogPath = "/api/sync/v1/fonts";
constexpr char const* PageSize = "500";
constexpr char const* CatalogChanged = "catalog_changed";
// Bounds the memory a misbehaving service can make us hold (one more page may follow).
constexpr std::size_t MostCatalogFonts = 50'000;
// A catalog that never ends (pages that add nothing, each with a new cursor) would be followed for
// ever: five times the full pages that the most fonts fill is room for short pages.
constexpr std::size_t MostCatalogPages = MostCatalogFonts / 500 * 5;
// The pauses after the first four attempts that found the catalog changing; a fifth ends the run.
constexpr std::array<std::chrono::milliseconds, 4> ChangedRetryDelays{500ms, 1000ms, 2000ms, 4000ms};

ServiceError inconsistent_pagination() {
    return local_error("Font catalog pagination is inconsistent. Retry synchronization.");
}

ServiceError catalog_changed() {
    auto error = local_error("Font catalog changed during synchronization. Retry.");
    error.code = CatalogChanged;
    return error;
}

std::expected<FontCatalog, ServiceError> read_attempt(ApiClient& client) {
    auto first = api_get_font_manifest(client, path_with_query(CatalogPath, {{"pageSize", PageSize}}));
    if (!first) return std::unexpected(std::move(first.error()));
    FontCatalog catalog{std::move(first->fonts), std::move(first->entitlements), std::move(first->snapshot)};
    bool complete = first->complete;
    auto cursor = first->nextCursor;
    std::set<Uuid> followed;
    while (cursor) {
        if (!followed.insert(*cursor).second || catalog.fonts.size() > MostCatalogFonts)
            return std::unexpected(inconsistent_pagination());
        if (followed.size() >= MostCatalogPages) return std::unexpected(unreadable_response_error());
        auto const path = path_with_query(
            CatalogPath, {{"pageSize", PageSize}, {"after", to_string(*cursor)}, {"snapshot", catalog.snapshot}});
        auto page = api_get_font_manifest(client, path);
        if (!page) return std::unexpected(std::move(page.error()));
        if (page->snapshot != catalog.snapshot) return std::unexpected(catalog_changed());
        catalog.fonts.insert(catalog.fonts.end(), std::make_move_iterator(page->fonts.begin()),
                             std::make_move_iterator(page->fonts.end()));
        complete = page->complete;
        cursor = page->nextCursor;
    }
    // An incomplete catalog would make this computer remove fonts that are still in it.
    if (!complete) return std::unexpected(incomplete_catalog_error());
    return catalog;
}

}  // namespace

std::expected<std::optional<FontCatalog>, ServiceError> read_font_catalog(FontRun& run) {
    run.progress("checking", 0, 0);
    for (std::size_t attempt = 0;; ++attempt) {
        auto catalog = read_attempt(run.client);
        if (catalog) return std::move(*catalog);
        if (catalog.error().code != CatalogChanged) return std::unexpected(std::move(catalog.error()));
        if (attempt == ChangedRetryDelays.size()) break;
        run.sleep(ChangedRetryDelays[attempt]);
    }
    log_info(LogTarget, "Font catalog is still changing on another computer; catching up shortly.");
    return std::optional<FontCatalog>{};
}

}  // namespace zvn
