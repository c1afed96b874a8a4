#pragma once

// The file-watcher thread: turns change notifications in the folders of the available adapters
// into an immediate retry of waiting writes whose files changed, a "watcher" sync request, or,
// when this computer cannot sync automatically, a (throttled) "state-changed" so the page shows
// the new local state. The program's own writes and hidden or temporary names are filtered out.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "adapters/adapter_backend.h"
#include "base/clock.h"
#include "platform/file_watcher.h"
#include "sync/sync_services.h"

namespace zvn {

class JournalFeed;

// What one notification asks for.
struct WatchBatch {
    std::set<std::filesystem::path> waitingWritePaths;  // changed destinations of waiting writes
    std::set<std::string> kinds;                        // adapter kinds whose files changed

    [[nodiscard]] bool empty() const { return waitingWritePaths.empty() && kinds.empty(); }
};

// The thread's own state besides its watcher: the services and the "state-changed" throttle.
struct WatcherContext {
    explicit WatcherContext(SyncServices services_in) : services(std::move(services_in)) {}

    SyncServices services;
    std::mutex throttle_mutex;
    std::optional<MonoTime> last_state_changed;  // under throttle_mutex
};

// Starts the detached file-watcher thread on the inotify watcher. Fails only when the thread
// cannot be created; a watcher that cannot be created is reported on stderr by the thread.
[[nodiscard]] std::expected<void, std::string> start_file_watcher(SyncServices services);

// The thread's body on a given watcher; returns when the watcher closes. With a feed, everything
// read also feeds the folder journal (sync/folder_journal.h), and roots not fully watched are
// watched again at each roots check.
void file_watcher_thread(WatcherContext& context, FileWatcher& watcher, JournalFeed* feed = nullptr);

// Watches the roots of available adapters not watched yet (or no longer watched, after their
// folder was deleted); the kinds that gained a root.
[[nodiscard]] std::set<std::string> update_watch_roots(FileWatcher& watcher,
                                                       std::vector<std::filesystem::path>& watched_roots,
                                                       std::span<AdapterBackend const* const> adapters);

[[nodiscard]] WatchBatch classify_watch_paths(std::vector<std::filesystem::path> const& paths,
                                              std::span<AdapterBackend const* const> adapters, MonoTime now,
                                              bool rescan);

void handle_watch_batch(WatcherContext& context, WatchBatch batch);

}  // namespace zvn
