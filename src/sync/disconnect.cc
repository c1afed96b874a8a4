/*
 * Removes a pairing from this computer once the server has rejected its credential. The token is
 * deleted first, then the configuration is cleared through forget_device, each only if it still
 * belongs to the rejected pairing.
 */
#include "sync/disconnect.h"

#include "config/config_store.h"
#include "logging/logging.h"
#include "pairing/device_credentials.h"

namespace zvn {
namespace {

constexpr std::string_view SyncTarget = "zvn_desktop_lib::sync";

}  // namespace

// Changes only the object passed in; saving it is up to the caller. Settings such as autoSync and
// serverUrl stay, and an empty notice clears an earlier one.
void forget_device(AppConfig& config, std::optional<std::string> notice) {
    config.deviceId = {};
    config.pendingPairing = {};
    config.remoteFontHashes = {};
    config.remoteFontCount = 0;
    config.remoteFontIds = {};
    config.lastSyncAt = {};
    config.lastError = {};
    config.syncFailures = 0;
    config.nextRetryAt = {};
    config.syncPaused = false;
    config.recentFontErrors = {};
    config.remoteGraphicCount = 0;
    config.recentGraphicErrors = {};
    config.changeCursor = {};
    config.pendingChangeCursor = {};
    config.connectionNotice = std::move(notice);
}

void disconnect_rejected_device(DeviceCredentials& credentials, Uuid const& device_id,
                                std::string_view rejected_token) {
    auto const current = credentials.load_device_token();
    // A token replaced since the rejected request belongs to a newer pairing, so nothing is
    // touched.
    if (!current || *current != rejected_token) {
        return;
    }
    credentials.delete_device_token();
    log_warn(SyncTarget, "The server rejected this computer's credential; disconnecting.");
    (void)update_config([&](AppConfig& working) {
        if (working.deviceId == device_id) {
            forget_device(working, "This computer was disconnected from Zelvane. Reconnect it to resume syncing.");
        }
    });
}

}  // namespace zvn
