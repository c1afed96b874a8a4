#pragma once

// The update state as the tray and the page read it. This build carries no update-signing key,
// so updates stay off: `setup_updater` says so in the log and the status reports them disabled.
// The update check and installation join here once signed packages are published.

#include <optional>
#include <string>
#include <string_view>

namespace zvn {

struct UpdateStatus {
    bool enabled = false;
    bool checking = false;
    bool installing = false;
    std::optional<std::string> available;  // the offered version
    std::optional<std::string> error;
};

// Reads the key from the embedded configuration; a blank key leaves updates disabled and logs
// "Updater disabled: no signing public key configured in this build." Never stops start-up.
void setup_updater(std::string_view pubkey);

// A copy of the current status.
[[nodiscard]] UpdateStatus current_update_status();

// The tray's "update" item text for a status.
[[nodiscard]] std::string update_menu_text(UpdateStatus const& status);

}  // namespace zvn
