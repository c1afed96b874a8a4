#include "graphics/graphics_library.h"

#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "client/api_client.h"
#include "client/url.h"
#include "config/folders.h"
#include "graphics/graphic_lookups.h"
#include "graphics/graphics_archive.h"
#include "graphics/graphics_reconcile.h"
#include "logging/logging.h"
#include "platform/os_error.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view LogTarget = "zvn_desktop_lib::graphics";
constexpr char const* ListingPath = "/api/sync/v1/graphics";
constexpr char const* PageSize = "500";
constexpr char const* CatalogChanged = "catalog_changed";
// Bounds the memory a misbehaving service can make us hold (one more page may follow).
constexpr std::size_t MostListedGraphics = 100'000;
// The pauses after the first three tries that found the library changing; a fourth ends the run.
constexpr std::array<std::chrono::milliseconds, 3> ChangedRetryDelays{500ms, 1000ms, 2000ms};

ServiceError library_changed() {
    auto error = local_error("Graphics library changed. Retry.");
    error.code = CatalogChanged;
    return error;
}

std::expected<std::vector<RemoteGraphic>, ServiceError> read_listing_once(ApiClient& client) {
    auto first = api_get_graphics_manifest(client, path_with_query(ListingPath, {{"pageSize", PageSize}}));
    if (!first) return std::unexpected(std::move(first.error()));
    auto graphics = std::move(first->graphics);
    auto const snapshot = std::move(first->snapshot);
    bool complete = first->complete;
    auto cursor = first->nextCursor;
    std::set<Uuid> followed;
    while (cursor) {
        if (!followed.insert(*cursor).second || graphics.size() > MostListedGraphics)
            return std::unexpected(local_error("Graphics library pagination is inconsistent. Retry synchronization."));
        auto page = api_get_graphics_manifest(
            client, path_with_query(ListingPath,
                                    {{"pageSize", PageSize}, {"after", to_string(*cursor)}, {"snapshot", snapshot}}));
        if (!page) return std::unexpected(std::move(page.error()));
        if (page->snapshot != snapshot) return std::unexpected(library_changed());
        graphics.insert(graphics.end(), std::make_move_iterator(page->graphics.begin()),
                        std::make_move_iterator(page->graphics.end()));
        complete = page->complete;
        cursor = page->nextCursor;
    }
    // Graphics missing from an incomplete listing would be archived here as deleted there.
    if (!complete)
        return std::unexpected(local_error("The server returned an incomplete graphics library. Nothing was removed."));
    return graphics;
}

std::expected<void, ServiceError> create_folder(fs::path const& folder, FileOps& files) {
    if (auto made = files.create_directories(folder, 0777); !made)
        return std::unexpected(local_error(fmt::format("Could not create {}: {}", folder.string(), made.error().text())));
    return {};
}

void prune_archive(UtcTime now) {
    if (auto archive = removed_graphics_dir()) prune_graphics_archive(*archive, now);
}

GraphicsState prepare_state(GraphicsState state, Uuid const& device_id, bool folder_existed) {
    // Lists made under another pairing never steer this one.
    if (state.deviceId != device_id) {
        state.items.clear();
        state.held.clear();
        state.deviceId = device_id;
    }
    if (!folder_existed && !state.items.empty()) {
        log_warn(LogTarget, "The graphics folder was missing; restoring it from the library.");
        // With nothing tracked, the library comes back whole and nothing counts as deleted here.
        state.items.clear();
        state.held.clear();
    }
    return state;
}

GraphicsOutcome fresh_outcome(std::vector<RemoteGraphic> const& library) {
    GraphicsOutcome outcome;
    std::set<Uuid> ids;
    for (auto const& graphic : library) ids.insert(graphic.id);
    outcome.remoteGraphicCount = ids.size();
    outcome.libraryIds = std::move(ids);
    outcome.complete = true;
    return outcome;
}

}  // namespace

std::expected<std::optional<std::vector<RemoteGraphic>>, ServiceError> read_graphics_listing(
    ApiClient& client, WorkerSleep const& sleep) {
    for (std::size_t attempt = 0;; ++attempt) {
        auto listing = read_listing_once(client);
        if (listing) return std::move(*listing);
        if (listing.error().code != CatalogChanged) return std::unexpected(std::move(listing.error()));
        if (attempt == ChangedRetryDelays.size()) return std::nullopt;
        sleep(ChangedRetryDelays[attempt]);
    }
}

std::expected<GraphicsOutcome, ServiceError> sync_graphics_library(ApiClient& client, Uuid const& device_id,
                                                                  std::set<Uuid> const& skipped,
                                                                  ProgressReporter const& progress,
                                                                  GraphicsSyncDeps const& deps) {
    auto const folder = graphics_dir();
    if (!folder) return std::unexpected(local_error(folder.error()));
    std::error_code ec;
    bool const folder_existed = fs::is_directory(*folder, ec);
    progress("graphics", 0, 0);

    auto library = read_graphics_listing(client, deps.sleep);
    if (!library) return std::unexpected(std::move(library.error()));
    if (!*library) {
        log_info(LogTarget, "Graphics library is still changing; catching up shortly.");
        return GraphicsOutcome{};  // no count, no library ids, not complete
    }
    if (auto made = create_folder(*folder, deps.files); !made) return std::unexpected(std::move(made.error()));
    prune_archive(deps.clock.now_utc());
    auto const loaded = load_graphics_state();
    if (!loaded) return std::unexpected(local_error(loaded.error()));
    auto state = prepare_state(*loaded, device_id, folder_existed);

    auto const scan = scan_graphics_folder(*folder);
    auto outcome = fresh_outcome(**library);
    GraphicsRun run(*folder, client, deps.clock, deps.files, outcome);
    for (auto const& item : state.items) run.claimed.add(item.path);
    for (auto const& path : scan.tooLarge)
        record_graphic_error(run, FontOperation::Upload, path,
                             fmt::format("is larger than the {} MB graphic limit.", MostGraphicBytes / 1'000'000));

    auto const reconciled = reconcile_graphics_folder(run, state, {scan, **library, skipped, progress});
    // A run that changed nothing leaves the file as it is: thousands of graphics make it large.
    if (state != *loaded) {
        if (auto saved = save_graphics_state(state); !saved)
            return std::unexpected(local_error(std::move(saved.error())));
    }
    if (reconciled) return outcome;
    if (auto* stopped = std::get_if<RunStopped>(&reconciled.error())) {
        outcome.summary = std::move(stopped->notice);
        outcome.complete = false;
        return outcome;
    }
    return std::unexpected(std::get<ServiceError>(reconciled.error()));
}

GraphicsEngine graphics_library_engine(GraphicsSyncDeps deps) {
    return [deps](ApiClient& client, Uuid const& device_id, std::set<Uuid> const& skipped,
                  ProgressReporter const& progress) {
        return sync_graphics_library(client, device_id, skipped, progress, deps);
    };
}

}  // namespace zvn
