/*
 * Cuts this computer's tie to the service. disconnect_rejected_device first checks that the
 * refused token is still the stored one and deletes it, then has update_config run forget_device
 * on the configuration, which happens only while the device id still matches. A pairing secret
 * goes last, once the update has reported that a pairing was pending.
 */
#include "adapters/disconnect.h"

#include "config/config_store.h"
#include "logging/logging.h"
#include "platform/device_credentials.h"

namespace zvn {
namespace {

constexpr std::string_view SyncTarget = "zvn_desktop_lib::sync";

}  // namespace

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
    // Having no token to compare counts like a different one: nothing is cleared.
    auto const current = credentials.load_device_token();
    if (!current || *current != rejected_token) {
        return;
    }
    log_warn(SyncTarget, "The server rejected this computer's credential; disconnecting.");
    // The rejected credential is worthless, so the device is forgotten even when the store
    // cannot remove it now; a later pairing replaces it.
    if (auto deleted = credentials.delete_device_token(); !deleted) {
        log_warn(SyncTarget, "{}", deleted.error());
    }
    auto dropped_pairing = update_config([&](AppConfig& working) {
        if (working.deviceId != device_id) {
            return false;
        }
        // Must be read before forget_device, which empties pendingPairing.
        bool const pending = working.pendingPairing.has_value();
        forget_device(working, "This computer was disconnected from Zelvane. Reconnect it to resume syncing.");
        return pending;
    });
    // A failed update counts as false, so the pairing secret then stays.
    if (dropped_pairing.value_or(false)) {
        credentials.delete_pairing_secret();
    }
}

}  // namespace zvn
