/*
 * Applies a Settings switch, announces it with emit_state_changed and answers with the value
 * given; a failed save or apply returns first, so nothing is announced.
 */
#include "commands/preference_commands.h"

#include <nlohmann/json.hpp>

#include "adapters/sync_events.h"
#include "base/json_io.h"
#include "config/config_changes.h"

namespace zvn {

CommandAnswer update_preferences_command(bool auto_sync, AppHandle& app, std::function<void()> const& poll_changes_now) {
    if (auto saved = save_auto_sync(auto_sync); !saved) return std::unexpected(std::move(saved.error()));
    // Asked for before the event and only when switching on; switching off requests no poll.
    if (auto_sync) poll_changes_now();
    emit_state_changed(app);
    return json::write_compact(nlohmann::ordered_json{{"autoSync", auto_sync}});
}

CommandAnswer set_launch_at_login_command(bool enabled, LaunchAtLoginFacility const& facility, AppHandle& app) {
    if (auto applied = apply_launch_at_login(facility, enabled); !applied)
        return std::unexpected(std::move(applied.error()));
    emit_state_changed(app);
    return std::string{enabled ? "true" : "false"};
}

}  // namespace zvn
