#pragma once

// What the sync worker and the file-watcher thread are handed when the application starts them:
// the application handle and the process's shared services. Tests hand in fakes and a
// ManualClock.

#include <memory>

#include "base/clock.h"
#include "base/random.h"
#include "platform/app_handle.h"
#include "platform/device_credentials.h"
#include "sync/default_engines.h"
#include "sync/sync_scheduler.h"
#include "sync/watch_roots_look.h"

namespace zvn {

struct SyncServices {
    std::shared_ptr<AppHandle> app;
    DeviceCredentials& credentials;
    Clock const& clock;
    SyncScheduler& scheduler;
    Random& random;  // the jitter of retry delays
    SyncEngines engines = default_sync_engines();
    // Shared by the worker's tick and the file-watcher thread (every copy holds the same).
    std::shared_ptr<WatchRootsLook> roots_look = std::make_shared<WatchRootsLook>();
};

}  // namespace zvn
