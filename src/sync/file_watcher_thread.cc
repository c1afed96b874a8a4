#include "sync/file_watcher_thread.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "adapters/sync_events.h"
#include "base/path_compare.h"
#include "config/config_store.h"
#include "deferred/pending_writes.h"
#include "platform/folder_journal.h"
#include "platform/own_changes.h"
#include "sync/adapter_registry.h"
#include "sync/sync_worker.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A root whose folder exists but could not be held is looked at again about once a minute.
constexpr auto RootsCheckInterval = 60s;
// With every present root in hand the thread waits for changes only: a lost root comes as an
// event, and the worker's tick wakes it for a new one (sync/watch_roots_look.h).
constexpr auto SettledWait = std::chrono::hours(24);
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

std::expected<std::unique_ptr<JournalFeed>, std::string> attach_journal(FileWatcher& watcher) {
    auto const barrier_folder = default_barrier_folder();
    if (!barrier_folder) return std::unexpected(barrier_folder.error());
    return JournalFeed::attach(watcher, *barrier_folder);
}

void handle_message(WatcherContext& context, WatchMessage const& message,
                    std::span<AdapterBackend const* const> adapters) {
    if (auto const* note = std::get_if<WatchNotification>(&message)) {
        // Nothing changed, or a file still being written: acted on once it is closed.
        if ((note->kind == WatchEventKind::Access || note->kind == WatchEventKind::Write) && !note->rescan) return;
        auto batch =
            classify_watch_paths(note->paths, adapters, context.services.clock.now_monotonic(), note->rescan);
        if (!batch.empty()) handle_watch_batch(context, std::move(batch));
    } else if (auto const* error = std::get_if<WatchError>(&message)) {
        report_to_stderr("File watcher error: ", error->message);
    }
}

// A root with a folder that could not be watched (or lost events) is watched again, so that the
// folder journal can vouch for it once every folder has its watch.
void rewatch_partly_watched(FileWatcher& watcher, std::vector<fs::path> const& watched_roots) {
    for (auto const& root : watched_roots)
        if (watcher.is_watching(root) && !watcher.fully_watched(root)) (void)watcher.watch_recursive(root);
}

// Whether a look would find nothing to do for `roots`: each is watched and, where the journal
// vouches for roots, fully watched.
bool all_in_hand(FileWatcher const& watcher, std::span<fs::path const> roots, bool with_journal) {
    return std::ranges::all_of(roots, [&](fs::path const& root) {
        return watcher.is_watching(root) && (!with_journal || watcher.fully_watched(root));
    });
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

void file_watcher_thread(WatcherContext& context, FileWatcher& watcher, JournalFeed* feed) {
    auto const& clock = context.services.clock;
    auto& look = *context.services.roots_look;
    auto const adapters = all_adapters();
    std::vector<fs::path> watched_roots;
    auto last_roots_check = clock.now_monotonic();
    // The roots the last look found all in hand; empty while the thread keeps looking on its own.
    std::optional<std::vector<fs::path>> settled;
    auto settle = [&](std::vector<fs::path> present) {
        if (all_in_hand(watcher, present, feed != nullptr)) {
            look.settle(present);
            settled = std::move(present);
        } else {
            settled.reset();
            look.settle(std::nullopt);
        }
    };
    look.set_waker([&watcher] { watcher.wake(); });
    struct Unhook {
        WatchRootsLook& look;
        ~Unhook() {
            look.set_waker({});
            look.settle(std::nullopt);
        }
    } const unhook{look};
    // The roots watched at start are no change: no batch for them.
    (void)update_watch_roots(watcher, watched_roots, adapters);
    if (feed) feed->update_roots(watched_roots);
    settle(present_watch_roots(adapters));

    for (;;) {
        auto const wait = settled ? SettledWait : RootsCheckInterval;
        auto message = watcher.next(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
        bool const barrier_only = feed && feed->record(message);
        if (feed) feed->update_roots(watched_roots);
        if (std::holds_alternative<WatchClosed>(message)) return;
        if (!barrier_only) handle_message(context, message, adapters);
        // A root deleted, or a folder below one that lost its watch: look again on the timer.
        if (settled && !all_in_hand(watcher, *settled, feed != nullptr)) {
            settled.reset();
            look.settle(std::nullopt);
        }
        auto const now = clock.now_monotonic();
        bool const asked = look.take_ask();
        if (asked || (!settled && std::chrono::duration_cast<std::chrono::seconds>(now - last_roots_check) >=
                                      RootsCheckInterval)) {
            last_roots_check = now;
            auto kinds = update_watch_roots(watcher, watched_roots, adapters);
            if (feed) {
                rewatch_partly_watched(watcher, watched_roots);
                feed->update_roots(watched_roots);
            }
            settle(present_watch_roots(adapters));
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
            // Without the journal, walks of the watched folders are never reused: nothing is lost.
            auto feed = attach_journal(**watcher);
            if (!feed) report_to_stderr("Zelvane folder journal is unavailable: ", feed.error());
            file_watcher_thread(context, **watcher, feed ? feed->get() : nullptr);
        }).detach();
    } catch (std::system_error const& error) {
        return std::unexpected(std::string("Could not start the file watcher: ") + error.what());
    }
    return {};
}

}  // namespace zvn
