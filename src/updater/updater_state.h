#pragma once

// Inside the updater: its state, guarded by the updater's mutex. Not for other modules.

#include <optional>
#include <string>
#include <string_view>

#include "updater/minisign.h"
#include "updater/update_manifest.h"
#include "updater/updater.h"

namespace zvn {

inline constexpr std::string_view UpdaterTarget = "zvn_desktop_lib::updater";

struct Updater::State {
    bool enabled = false;
    bool checking = false;
    bool installing = false;
    // The offer of the last successful check; the page's `available` is its `info`.
    std::optional<UpdateOffer> pending;
    std::optional<std::string> error;
    std::optional<std::string> notice;
    std::optional<UtcTime> last_checked_at;
    std::string current_version;
    std::optional<MinisignPublicKey> key;
};

// The key text without white space around it.
[[nodiscard]] std::string_view trim_key(std::string_view text);

// "zvn-desktop-updater/0.3.0".
[[nodiscard]] std::string updater_user_agent(std::string_view version);

}  // namespace zvn
