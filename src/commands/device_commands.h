#pragma once

// The page's commands on the connected computer as a whole: "disconnect", "rename_device" and
// "resume_sync". Each runs on a pool thread of the command frame and answers one JSON value or
// one sentence; only a command that succeeded tells the page ("state-changed") or asks for a sync.
// "sync_now" is in sync_now_command.h.

#include <functional>
#include <string>

#include "shell/page_bridge.h"

namespace zvn {

class AppHandle;
class DeviceCredentials;

// {"warning": text or null}, then "state-changed". The computer is disconnected here whatever
// the service says; only config.json's read or save error fails it.
[[nodiscard]] CommandAnswer disconnect_command(DeviceCredentials& credentials, AppHandle& app);

// The name the service stored, as a JSON string, then "state-changed".
[[nodiscard]] CommandAnswer rename_device_command(DeviceCredentials& credentials, AppHandle& app,
                                                  std::string const& name);

// null, after "state-changed" and then `request_manual_sync`, whatever the service's reply said.
[[nodiscard]] CommandAnswer resume_sync_command(DeviceCredentials& credentials, AppHandle& app,
                                                std::function<void()> const& request_manual_sync);

}  // namespace zvn
