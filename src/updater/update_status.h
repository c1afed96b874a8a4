#pragma once

// The update status as the page, the tray and the diagnostics see it: a copy of the updater's
// state, with the offer as the page shows it and the progress of a package download.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace zvn {

// The offer as the page sees it.
struct UpdateInfo {
    std::string version;               // semantic-version text, without a leading "v"
    std::optional<std::string> notes;  // none when absent or only white space
    std::optional<std::string> date;   // "2025-01-15 9:05:07.25 +02:00:00", see update_manifest.h

    friend bool operator==(UpdateInfo const&, UpdateInfo const&) = default;
};

struct UpdateStatus {
    bool enabled = false;
    std::string currentVersion;
    bool checking = false;
    bool installing = false;
    std::optional<UpdateInfo> available;
    std::optional<UtcTime> lastCheckedAt;
    std::optional<std::string> error;
    // A newer version this copy cannot install itself (its folder cannot be changed), with how
    // to get it instead: the check did not fail, and there is nothing to press Install for.
    std::optional<std::string> notice;

    friend bool operator==(UpdateStatus const&, UpdateStatus const&) = default;
};

// The payload of "update-progress".
struct UpdateProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;  // the announced Content-Length
};

// Compact JSON with the keys in the page's order; every key is always present.
[[nodiscard]] std::string update_status_json(UpdateStatus const& status);
[[nodiscard]] std::string update_progress_json(UpdateProgress const& progress);

// The tray's "update" item: "Installing update…", "Install update {} and restart",
// "Checking for updates…" or "Check for updates", the first that applies.
[[nodiscard]] std::string update_menu_text(UpdateStatus const& status);

// A Content-Length value as an unsigned decimal number (one leading "+" allowed); none otherwise.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace zvn
