#pragma once

// Launch at login as the user chooses it: switching the autostart entry and remembering the
// choice in config.json (`launchAtLogin`), asking whether the entry is on, and switching it on
// after a first pairing when the user never chose. The entry is the truth about what happens at
// the next login; `launchAtLogin` only remembers the last choice made here.

#include <expected>
#include <string>

#include "platform/autostart.h"

namespace zvn {

// The entry of this program, or why there is none (its own path could not be found).
using LaunchAtLoginFacility = std::expected<AutostartEntry, std::string>;

// Switches the entry, then records the choice. Errors: "Could not change launch at login: {}"
// (config.json untouched), or the save's error text (the entry stays switched).
[[nodiscard]] std::expected<void, std::string> apply_launch_at_login(LaunchAtLoginFacility const& facility,
                                                                     bool enabled);

// Whether the next login starts the program; false when that cannot be told.
[[nodiscard]] bool launch_at_login_enabled(LaunchAtLoginFacility const& facility);

// Switches launch at login on when the user never chose (`launchAtLogin` null). Never fails:
// a failure leaves `launchAtLogin` null, so the next approved pairing tries again.
void enable_launch_at_login_if_unset(LaunchAtLoginFacility const& facility);

}  // namespace zvn
