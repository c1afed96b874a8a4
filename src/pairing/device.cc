/*
 * Runs the device-record operations in a common order: read config.json and the credential, send a
 * request to the service, then write the outcome locally. Rename and resume only build a JSON
 * body; both hand it to patch_device, which gets its inputs from require_connected_device and
 * stores what the service answered, not what was sent. Disconnect takes its own path, because it
 * must also clean up a computer that has lost its credential or its device id.
 */
#include "pairing/device.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapters/disconnect.h"
#include "base/json_io.h"
#include "base/utf8.h"
#include "client/api_client.h"
#include "config/config_changes.h"
#include "config/config_store.h"
#include "logging/logging.h"
#include "platform/device_credentials.h"

namespace zvn {
namespace {

constexpr std::string_view PairingTarget = "zvn_desktop_lib::pairing";

std::string device_path(Uuid const& device_id) {
    return "/api/sync/v1/devices/" + to_string(device_id);
}

// Unicode scalar values, not bytes: a name of 120 emoji is as long as one of 120 letters.
std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 for them and
        // they are not counted. "é" is C3 A9: C3 gives C0 and counts, A9 gives 80 and does not, so
        // the result is 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

// The reason lands inside parentheses in the middle of a sentence, so a fragment such as "its
// credential was already missing" fits best.
std::string disconnect_warning(std::string_view reason) {
    return fmt::format(
        "This computer was disconnected here, but Zelvane could not be told ({}). Remove it from Connected "
        "computers on the website to revoke it.",
        reason);
}

// Tells the service that this computer leaves; nullopt when it knows, else the warning for the
// user. A 401 or 404 means the service has already forgotten this computer.
std::optional<std::string> tell_service(AppConfig const& config, Uuid const& device_id,
                                        std::optional<std::string> const& token) {
    // Without a credential the removal could not be authorised, so no request is sent. The record
    // may remain on the service, which the user has to hear about.
    if (!token) {
        return disconnect_warning("its credential was already missing");
    }
    auto client = api_client_new(config.serverUrl, token, DisconnectTimeouts);
    if (!client) {
        return disconnect_warning(client.error().message);
    }
    auto deleted = api_delete(*client, device_path(device_id));
    if (deleted) {
        return std::nullopt;
    }
    auto const& error = deleted.error();
    // The status counts only when the error came from a response. Another origin, or another
    // status such as 500, leaves it open whether the record is gone and ends in the warning.
    if (error.origin == ErrorOrigin::response && (error.httpStatus == 401 || error.httpStatus == 404)) {
        return std::nullopt;
    }
    return disconnect_warning(error.message);
}

}  // namespace

std::expected<ConnectedDevice, std::string> require_connected_device(DeviceCredentials& credentials) {
    auto config = read_config();
    if (!config) {
        return std::unexpected(config.error());
    }
    auto token = credentials.read_device_token();
    if (!token) {
        return std::unexpected(std::move(token.error()));
    }
    // The outer result was checked above, so `*token` is the optional inside it: empty means the
    // store answered and holds nothing. An id without a credential, or the reverse, counts as not
    // connected.
    if (!config->deviceId || !*token) {
        return std::unexpected(std::string("Connect this computer to Zelvane first."));
    }
    // Copied out before the return moves the configuration away. Braced initialisers run left to
    // right, so reading the id there would look into a moved-from object.
    Uuid const device_id = *config->deviceId;
    return ConnectedDevice{std::move(*config), device_id, std::move(**token)};
}

std::expected<DevicePatchEntry, std::string> patch_device(DeviceCredentials& credentials,
                                                          nlohmann::ordered_json const& body) {
    auto device = require_connected_device(credentials);
    if (!device) {
        return std::unexpected(device.error());
    }
    auto client = api_client_new(device->config.serverUrl, device->token, SyncRunTimeouts);
    if (!client) {
        return std::unexpected(client.error().message);
    }
    auto reply = api_patch_device(*client, device_path(device->deviceId), body);
    if (!reply) {
        auto const& error = reply.error();
        // The id and token this request used go along, so that a pairing completed while the
        // request was running is not torn down by the refusal of the older credential. The caller
        // gets the service's message either way.
        if (is_rejected_credential(error)) {
            disconnect_rejected_device(credentials, device->deviceId, device->token);
        }
        return std::unexpected(error.message);
    }
    auto const& entry = reply->device;
    // The service has already accepted the change here, so an error now means that only the local
    // copy lags behind.
    if (auto applied = apply_device_patch(device->deviceId, entry.name, entry.syncEnabled); !applied) {
        return std::unexpected(applied.error());
    }
    return entry;
}

std::expected<std::string, std::string> rename_device_request(DeviceCredentials& credentials, std::string_view name) {
    // Trimmed before both checks: a name of spaces alone counts as empty, and surrounding spaces
    // do not use up the length limit.
    auto const trimmed = trim_unicode_whitespace(name);
    if (trimmed.empty()) {
        return std::unexpected(std::string("Enter a name for this computer."));
    }
    if (count_characters(trimmed) > MaxDeviceNameLength) {
        return std::unexpected(fmt::format("Computer names can be up to {} characters.", MaxDeviceNameLength));
    }
    nlohmann::ordered_json body;
    body["deviceName"] = std::string(trimmed);
    auto entry = patch_device(credentials, body);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    return std::move(entry->name);
}

std::expected<void, std::string> resume_sync_request(DeviceCredentials& credentials) {
    nlohmann::ordered_json body;
    body["syncEnabled"] = true;
    auto entry = patch_device(credentials, body);
    if (!entry) {
        // On success the returned entry is dropped, since patch_device has already applied it to
        // config.json.
        return std::unexpected(entry.error());
    }
    return {};
}

// Reads the configuration and the credential itself, because require_connected_device would refuse
// the half-connected states that this has to clear.
std::expected<DisconnectResult, std::string> disconnect_device(DeviceCredentials& credentials) {
    auto config = read_config();
    if (!config) {
        return std::unexpected(config.error());
    }
    // A store that cannot be reached stops the disconnect before anything changes: the
    // credential would stay in it while this computer believed it gone.
    auto const token = credentials.read_device_token();
    if (!token) {
        return std::unexpected(token.error());
    }
    DisconnectResult result;
    // Without a device id there is no record to remove, so the service is not called and no
    // warning is set. The local cleanup below still runs.
    if (config->deviceId) {
        result.warning = tell_service(*config, *config->deviceId, *token);
    }
    // Whatever the service said: the user asked for this computer to stop syncing. Should the
    // store fail now, nothing here has changed and trying again is safe (the service answers a
    // second removal with 404).
    if (auto deleted = credentials.delete_device_token(); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    auto had_pairing = update_config([](AppConfig& working) {
        // Noted before forget_device changes the configuration; update_config hands the value
        // back, and it decides whether a pairing secret has to be deleted.
        bool const pending = working.pendingPairing.has_value();
        forget_device(working, std::nullopt);
        return pending;
    });
    if (!had_pairing) {
        return std::unexpected(had_pairing.error());
    }
    if (*had_pairing) {
        credentials.delete_pairing_secret();
    }
    if (result.warning) {
        log_warn(PairingTarget, "Disconnected locally; the server was not told: {}", *result.warning);
    } else {
        log_info(PairingTarget, "This computer was disconnected.");
    }
    return result;
}

std::string disconnect_result_json(DisconnectResult const& result) {
    nlohmann::ordered_json out;
    // Both arms are wrapped because a conditional needs one common type. The key is present in
    // either case: without a warning the text is {"warning":null}.
    out["warning"] = result.warning ? nlohmann::ordered_json(*result.warning) : nlohmann::ordered_json(nullptr);
    return json::write_compact(out);
}

}  // namespace zvn
