#pragma once

// What a paired computer can do with its device record on the service: rename itself, resume
// syncing after the website paused it, and disconnect. Each answers one text the page shows.
//
// They run off the window thread and block on the network; `config_lock` is never held across a
// request.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/uuid.h"
#include "client/pairing_records.h"
#include "config/app_config.h"

namespace zvn {

class DeviceCredentials;

struct ConnectedDevice {
    AppConfig config;  // as read
    Uuid deviceId;
    std::string token;
};

// `warning` is set when this computer was disconnected here but the service was not told.
struct DisconnectResult {
    std::optional<std::string> warning;

    friend bool operator==(DisconnectResult const&, DisconnectResult const&) = default;
};

// The longest computer name, in Unicode characters.
inline constexpr std::size_t MaxDeviceNameLength = 120;

// The configuration and the credential of a connected computer, or "Connect this computer to
// Zelvane first." (or the configuration's read error).
[[nodiscard]] std::expected<ConnectedDevice, std::string> require_connected_device(DeviceCredentials& credentials);

// PATCHes the device record with `body` and applies the answer to config.json. A 401 disconnects
// this computer when the refused credential is still the stored one.
[[nodiscard]] std::expected<DevicePatchEntry, std::string> patch_device(DeviceCredentials& credentials,
                                                                        nlohmann::ordered_json const& body);

// The name the service now reports. The typed name is trimmed and must be 1 to 120 characters.
[[nodiscard]] std::expected<std::string, std::string> rename_device_request(DeviceCredentials& credentials,
                                                                            std::string_view name);

[[nodiscard]] std::expected<void, std::string> resume_sync_request(DeviceCredentials& credentials);

// Disconnects here whatever the service says; an error only when config.json cannot be read,
// loaded or saved.
[[nodiscard]] std::expected<DisconnectResult, std::string> disconnect_device(DeviceCredentials& credentials);

// {"warning": text or null}, compact.
[[nodiscard]] std::string disconnect_result_json(DisconnectResult const& result);

}  // namespace zvn
