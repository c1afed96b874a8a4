#pragma once

// What the sync worker and the file-watcher thread are handed when the application starts them:
// the application handle and the process's shared services. Tests hand in fakes and a
// ManualClock.

#include <memory>

#include "pairing/device_credentials.h"
#include "platform/app_handle.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "scheduler/sync_scheduler.h"
#include "sync/sync_engines.h"

namespace zvn {

struct SyncServices {
    std::shared_ptr<AppHandle> app;
    DeviceCredentials& credentials;
    Clock const& clock;
    SyncScheduler& scheduler;
    Random& random;  // the jitter of retry delays
    SyncEngines engines = default_sync_engines();
};

}  // namespace zvn
