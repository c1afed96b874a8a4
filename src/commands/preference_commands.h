#pragma once

// The Settings view's two switches of this computer's behaviour: automatic sync and launch at
// login. Each records the choice in config.json and then tells the page.

#include <functional>

#include "config/launch_at_login.h"
#include "shell/page_bridge.h"

namespace zvn {

class AppHandle;

// {"autoSync"}. Switching on (also when it was on) makes the change feed due at once, so the
// service's pending changes arrive without waiting for the next poll; then "state-changed".
[[nodiscard]] CommandAnswer update_preferences_command(bool auto_sync, AppHandle& app,
                                                       std::function<void()> const& poll_changes_now);

// The value given, as a JSON boolean, after "state-changed".
[[nodiscard]] CommandAnswer set_launch_at_login_command(bool enabled, LaunchAtLoginFacility const& facility,
                                                        AppHandle& app);

}  // namespace zvn
