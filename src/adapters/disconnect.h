#pragma once

// Forgetting this computer's connection: after the user disconnects it, and after the service
// refuses its credential (401) on any request.

#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "config/app_config.h"

namespace zvn {

class DeviceCredentials;

// Clears the connection state of a configuration loaded under `config_lock` (the caller saves
// it): the device id, the pending pairing, what was learnt about the online catalog, the sync
// back-off and the change-feed position. The user's own choices stay. `notice` becomes
// `connectionNotice`.
void forget_device(AppConfig& config, std::optional<std::string> notice);

// Disconnects after the service answered 401 to `rejected_token`, but only while that is still
// the stored credential and config.json still names `device_id`: a pairing made meanwhile
// survives. Reports nothing.
void disconnect_rejected_device(DeviceCredentials& credentials, Uuid const& device_id,
                                std::string_view rejected_token);

}  // namespace zvn
