#pragma once

// Where the shell meets the sync worker, the file watcher and the scheduler.

#include <expected>
#include <memory>
#include <string>

namespace zvn {

class AppHandle;
class DeviceCredentials;

// Starts and detaches the sync worker thread, then the file-watcher thread.
[[nodiscard]] std::expected<void, std::string> start_sync_threads(std::shared_ptr<AppHandle> app,
                                                                  DeviceCredentials& credentials);
// The tray's "Sync now".
void request_tray_sync();
// An immediate change-feed poll; the throttled form is the window gaining focus.
void poll_changes(bool throttled);

}  // namespace zvn
