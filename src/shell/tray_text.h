#pragma once

// What the tray shows: the status line in its tooltip and the state of its menu items, computed
// from plain facts so that the rules are tested without a tray. The shell gathers the facts
// (configuration, credential, sync flag, update status) and applies the view on the main thread.

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"

namespace zvn {

struct TrayFacts {
    bool connected = false;     // a device id and a stored device credential
    bool sync_running = false;  // the process-wide sync flag, read once
    bool sync_paused = false;   // the service paused this computer
    std::uint32_t sync_failures = 0;
    bool auto_sync = true;
    std::optional<UtcTime> last_sync_at;
    UtcTime now;
    std::optional<std::string> offered_update;  // the version of an update on offer
};

struct TrayView {
    std::string tooltip;
    bool sync_enabled = false;
    bool pause_enabled = false;
    std::string pause_text;

    friend bool operator==(TrayView const&, TrayView const&) = default;
};

// The tooltip before the first refresh.
inline constexpr char const* InitialTrayTooltip = "Zelvane";

// "just now" under a minute (and for a time in the future), else "1 minute ago", "5 hours ago",
// "2 days ago": whole units, rounded down.
[[nodiscard]] std::string format_relative_time(std::int64_t seconds);

// The first rule that holds: not connected, syncing, paused by the service, failing, auto-sync
// off, last sync time, ready.
[[nodiscard]] std::string tray_status_text(TrayFacts const& facts);

[[nodiscard]] TrayView tray_view(TrayFacts const& facts);

}  // namespace zvn
