/*
 * Bundles the application handle, credentials, clock, scheduler and random source into one value
 * that both sync threads start from, and forwards the shell's sync and poll requests.
 */
#include "sync_hookup.h"

#include <system_error>
#include <thread>

#include "base/clock.h"
#include "base/random.h"
#include "sync/file_watcher_thread.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_services.h"
#include "sync/sync_worker.h"

namespace zvn {

std::expected<void, std::string> start_sync_threads(std::shared_ptr<AppHandle> app, DeviceCredentials& credentials) {
    SyncServices const services{std::move(app), credentials, system_clock(), sync_scheduler(), system_random()};
    try {
        // The thread gets its own copy of `services`; if it cannot start, the constructor throws
        // and the watcher is not started.
        std::thread(sync_worker_loop, services).detach();
    } catch (std::system_error const& error) {
        return std::unexpected(std::string("Could not start the sync worker: ") + error.what());
    }
    return start_file_watcher(services);
}

void request_tray_sync() { request_sync(SyncTrigger::Tray); }

void poll_changes(bool throttled) { poll_changes_now(throttled); }

}  // namespace zvn
