#include "sync/sync_cycle.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "adapters/disconnect.h"
#include "adapters/sync_flags.h"
#include "config/config_store.h"
#include "config/unsaved_error.h"
#include "graphics/graphics_scan.h"
#include "sync/sync_backoff.h"
#include "sync/sync_run.h"
#include "sync/sync_steps.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

// The service's pause is a fixed wait: no jitter, no growth.
constexpr auto PausedRetry = 15min;

ServiceError not_connected_error() {
    auto error = local_error("Connect this computer to Zelvane before syncing.");
    error.code = "not_connected";
    return error;
}

// Records a failed run's back-off, only while config.json still names the run's device: a
// disconnect or a new pairing made meanwhile is never overwritten.
void record_failure(SyncServices const& services, Uuid const& device_id, ServiceError const& error) {
    auto const now = services.clock.now_utc();
    auto const saved = update_config([&](AppConfig& config) {
        if (config.deviceId != device_id) return;
        if (is_sync_paused(error)) {
            config.syncPaused = true;
            config.lastError.reset();
            config.nextRetryAt = now + PausedRetry;
            return;
        }
        config.lastError = error.message;
        if (config.syncFailures < std::numeric_limits<std::uint32_t>::max()) ++config.syncFailures;
        config.nextRetryAt = now + backoff_delay(config.syncFailures, error, services.random);
    });
    // A data folder that takes no write (a full or read-only disk) must still show why nothing
    // syncs: the window reads the kept error while config.json cannot hold it.
    if (saved) {
        forget_unsaved_error();
    } else if (!is_sync_paused(error)) {
        keep_unsaved_error(error.message);
    }
}

SyncOutcome run_connected(SyncServices const& services, SyncTrigger trigger, SyncEventCallback const& on_event) {
    if (trigger == SyncTrigger::Manual || trigger == SyncTrigger::Tray) {
        // The user asked to sync: the graphics folder is looked at afresh, whatever the watcher says.
        forget_kept_graphics_scan();
        auto const cleared = update_config([](AppConfig& config) {
            config.syncFailures = 0;
            config.nextRetryAt.reset();
        });
        if (!cleared) return std::unexpected(local_error(cleared.error()));
    }
    auto const config = read_config();
    if (!config) return std::unexpected(local_error(config.error()));
    auto const credential = services.credentials.load_device_token();
    if (!config->deviceId || !credential) return std::unexpected(not_connected_error());

    auto outcome = run_sync(services, *config, *credential, trigger, on_event);
    if (!outcome) {
        if (is_rejected_credential(outcome.error())) {
            disconnect_rejected_device(services.credentials, *config->deviceId, *credential);
        } else {
            record_failure(services, *config->deviceId, outcome.error());
        }
    }
    return outcome;
}

}  // namespace

SyncOutcome run_sync_cycle(SyncServices const& services, SyncTrigger trigger, SyncEventCallback const& on_event) {
    auto claim = SyncRunningClaim::try_take();
    // Another cycle, a write retry or an update installation holds the files: say so at once,
    // without events; the worker asks again shortly.
    if (!claim) return already_running_report();

    on_event(SyncStarted{trigger});
    auto outcome = run_connected(services, trigger, on_event);
    claim->release();
    on_event(SyncFinished{outcome});
    return outcome;
}

}  // namespace zvn
