/*
 * Joins the autostart entry to the choice stored in config.json: the entry is switched first, and
 * the choice is saved only once that worked.
 */
#include "config/launch_at_login.h"

#include <fmt/format.h>

#include "config/config_changes.h"
#include "config/config_store.h"

namespace zvn {

std::expected<void, std::string> apply_launch_at_login(LaunchAtLoginFacility const& facility, bool enabled) {
    if (!facility) {
        return std::unexpected(fmt::format("Could not change launch at login: {}", facility.error()));
    }
    auto switched = enabled ? enable_autostart(*facility) : disable_autostart(*facility);
    if (!switched) {
        return std::unexpected(fmt::format("Could not change launch at login: {}", switched.error()));
    }
    return save_launch_at_login(enabled);
}

bool launch_at_login_enabled(LaunchAtLoginFacility const& facility) {
    if (!facility) {
        return false;
    }
    return autostart_enabled(*facility).value_or(false);
}

void enable_launch_at_login_if_unset(LaunchAtLoginFacility const& facility) {
    // read_config has released the lock when it returns, so the save inside apply_launch_at_login
    // can take it. An unreadable configuration ends the attempt, since an earlier choice cannot be
    // ruled out.
    auto config = read_config();
    if (!config || config->launchAtLogin.has_value()) {
        return;  // a choice the user once made is never overridden
    }
    (void)apply_launch_at_login(facility, true);
}

}  // namespace zvn
