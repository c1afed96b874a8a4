#include "sync/file_watcher_thread.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "adapters/adapter_registry.h"
#include "config/config_store.h"
#include "deferred/pending_writes.h"
#include "sync/own_changes.h"
#include "sync/path_compare.h"
#include "sync/sync_events.h"
#include "sync/sync_worker.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// New roots (a graphics folder created after start) are looked for about once a minute.
constexpr auto RootsCheckInterval = 60s;
// Without automatic sync, a burst of changes refreshes the page at most this often.
constexpr auto StateChangedThrottle = 2s;

bool is_existing_directory(fs::path const& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool may_sync_automatically(SyncServices const& services) {
    auto const config = read_config();
    if (!config || !config->autoSync || !config->deviceId) return false;
    return services.credentials.load_device_token().has_value();
}

void report_to_stderr(char const* prefix, std::string const& message) {
    std::fprintf(stderr, "%s%s\n", prefix, message.c_str());
}

}  // namespace

std::set<std::string> update_watch_roots(FileWatcher& watcher, std::vector<fs::path>& watched_roots,
                                         std::span<AdapterBackend const* const> adapters) {
    std::set<std::string> kinds;
    for (auto const* adapter : adapters) {
        if (!adapter->is_available()) continue;
        for (auto const& root : adapter->watch_roots()) {
            auto const known = std::ranges::find_if(watched_roots, [&](fs::path const& watched) {
                return comparable_path(watched) == comparable_path(root);
            });
            // A root stays in the set for good, but one whose folder was deleted is no longer
            // watched and is taken up again once the folder exists again.
            if (known != watched_roots.end() && watcher.is_watching(root)) continue;
            if (!is_existing_directory(root)) continue;
            if (!watcher.watch_recursive(root)) continue;  // tried again at the next check
            if (known == watched_roots.end()) watched_roots.push_back(root);
            kinds.insert(adapter->kind());
        }
    }
    return kinds;
}

WatchBatch classify_watch_paths(std::vector<fs::path> const& paths, std::span<AdapterBackend const* const> adapters,
                                MonoTime now, bool rescan) {
    WatchBatch batch;
    bool const rescan_counts = rescan && !paths.empty();
    for (auto const* adapter : adapters) {
        if (!adapter->is_available()) continue;
        auto const roots = adapter->watch_roots();
        auto under_a_root = [&](fs::path const& path) {
            return std::ranges::any_of(roots, [&](fs::path const& root) { return path_is_within(path, root); });
        };
        // Lost notifications: anything under these roots may have changed, whatever its name.
        if (rescan_counts && std::ranges::any_of(paths, under_a_root)) batch.kinds.insert(adapter->kind());
        for (auto const& path : paths) {
            if (!under_a_root(path)) continue;
            // A waiting write's file changed (perhaps closed by the program that held it): retry
            // it now, also when the name is ignored or the change was our own.
            if (is_pending_write_path(path)) batch.waitingWritePaths.insert(path);
            if (is_ignored_file_name(path)) continue;
            if (is_recent_own_change(path, now)) continue;
            if (adapter->handles_path(path)) batch.kinds.insert(adapter->kind());
        }
    }
    return batch;
}

void handle_watch_batch(WatcherContext& context, WatchBatch batch) {
    auto const& services = context.services;
    if (!batch.waitingWritePaths.empty()) retry_deferred_writes(services, batch.waitingWritePaths);
    if (batch.kinds.empty()) return;
    if (may_sync_automatically(services)) {
        services.scheduler.request_sync(SyncTrigger::Watcher);
        return;
    }
    // No sync will follow, but the page should still show the new local state.
    std::lock_guard lock(context.throttle_mutex);
    auto const now = services.clock.now_monotonic();
    if (context.last_state_changed &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *context.last_state_changed) < StateChangedThrottle)
        return;
    context.last_state_changed = now;
    emit_state_changed(*services.app);
}

void file_watcher_thread(WatcherContext& context, FileWatcher& watcher) {
    auto const& clock = context.services.clock;
    auto const adapters = all_adapters();
    std::vector<fs::path> watched_roots;
    auto last_roots_check = clock.now_monotonic();
    // The roots watched at start are no change: no batch for them.
    (void)update_watch_roots(watcher, watched_roots, adapters);

    for (;;) {
        auto message = watcher.next(std::chrono::duration_cast<std::chrono::milliseconds>(RootsCheckInterval));
        if (std::holds_alternative<WatchClosed>(message)) return;
        if (auto const* note = std::get_if<WatchNotification>(&message)) {
            if (note->kind == WatchEventKind::Access && !note->rescan) continue;
            auto batch = classify_watch_paths(note->paths, adapters, clock.now_monotonic(), note->rescan);
            if (!batch.empty()) handle_watch_batch(context, std::move(batch));
        } else if (auto const* error = std::get_if<WatchError>(&message)) {
            report_to_stderr("File watcher error: ", error->message);
        }
        auto const now = clock.now_monotonic();
        if (std::chrono::duration_cast<std::chrono::seconds>(now - last_roots_check) >= RootsCheckInterval) {
            last_roots_check = now;
            auto kinds = update_watch_roots(watcher, watched_roots, adapters);
            if (!kinds.empty()) handle_watch_batch(context, WatchBatch{{}, std::move(kinds)});
        }
    }
}

std::expected<void, std::string> start_file_watcher(SyncServices services) {
    try {
        std::thread([services = std::move(services)]() mutable {
            auto watcher = make_inotify_file_watcher();
            if (!watcher) {
                // The program runs on without notifications: the timer and the change feed still sync.
                report_to_stderr("Zelvane file watcher is unavailable: ", watcher.error());
                return;
            }
            WatcherContext context(std::move(services));
            file_watcher_thread(context, **watcher);
        }).detach();
    } catch (std::system_error const& error) {
        return std::unexpected(std::string("Could not start the file watcher: ") + error.what());
    }
    return {};
}

}  // namespace zvn
