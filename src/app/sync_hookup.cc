#include "sync_hookup.h"

#include "scheduler/sync_scheduler.h"

namespace zvn {

// SEAM: the sync worker loop and the file watcher's start are not in the program yet. Until they
// are, start-up starts no sync threads; requests wait in the scheduler for the worker.
// Start them here (sync_worker_loop on a detached thread, then start_file_watcher) when they land.
std::expected<void, std::string> start_sync_threads(std::shared_ptr<AppHandle> /*app*/,
                                                    DeviceCredentials& /*credentials*/) {
    return {};
}

void request_tray_sync() { request_sync(SyncTrigger::Tray); }

void poll_changes(bool throttled) { poll_changes_now(throttled); }

}  // namespace zvn
