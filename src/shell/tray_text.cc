/*
 * Turns plain facts into the tray's tooltip, menu texts and enabled states. tray_view builds on
 * tray_status_text, which takes its wording for the last sync from format_relative_time. Nothing
 * is stored, so equal facts give equal views.
 */
#include "shell/tray_text.h"

#include <fmt/format.h>

namespace zvn {

std::string format_relative_time(std::int64_t seconds) {
    // Also catches negative values, from a last sync later than now. Further down, 7,199 seconds
    // gives 7199 / 3600 = 1, so "1 hour ago".
    if (seconds < 60) return "just now";
    std::int64_t n = 0;
    char const* unit = "";
    if (seconds < 3'600) {
        n = seconds / 60;
        unit = "minute";
    } else if (seconds < 86'400) {
        n = seconds / 3'600;
        unit = "hour";
    } else {
        n = seconds / 86'400;
        unit = "day";
    }
    return fmt::format("{} {}{} ago", n, unit, n == 1 ? "" : "s");
}

std::string tray_status_text(TrayFacts const& facts) {
    if (!facts.connected) return "Not connected";
    if (facts.sync_running) return "Syncing\u2026";
    if (facts.sync_paused) return "Sync paused from the website";
    if (facts.sync_failures > 0) return "Sync problem, will retry";
    if (!facts.auto_sync) return "Auto-sync paused";
    if (facts.last_sync_at) {
        // Whole seconds, a fraction dropped towards the earlier second (floor, also when negative).
        auto const elapsed = std::chrono::floor<std::chrono::seconds>(facts.now - *facts.last_sync_at);
        return fmt::format("Synced {}", format_relative_time(elapsed.count()));
    }
    return "Ready to sync";
}

TrayView tray_view(TrayFacts const& facts) {
    TrayView view;
    view.tooltip = fmt::format("Zelvane: {}", tray_status_text(facts));
    if (facts.offered_update) view.tooltip += fmt::format(" (update {} available)", *facts.offered_update);
    // A service pause, earlier failures or auto-sync being off leave the item enabled; only a
    // missing connection or a running sync disables it.
    view.sync_enabled = facts.connected && !facts.sync_running;
    view.pause_enabled = facts.connected;
    view.pause_text = facts.auto_sync ? "Pause auto-sync" : "Resume auto-sync";
    return view;
}

}  // namespace zvn
