#include "sync_hookup.h"

namespace zvn {

// SEAM: the sync worker loop, the file watcher and the scheduler are not in the program yet.
// Until they are, start-up starts no sync threads and these requests have nobody to reach.
// Replace the bodies with sync_worker_loop / start_file_watcher / request_sync(SyncTrigger::Tray)
// / poll_changes_now(throttled) when they land.
std::expected<void, std::string> start_sync_threads(std::shared_ptr<AppHandle> /*app*/,
                                                    DeviceCredentials& /*credentials*/) {
    return {};
}

void request_tray_sync() {}

void poll_changes(bool /*throttled*/) {}

}  // namespace zvn
