#include "updater/updater.h"

#include <algorithm>
#include <mutex>

#include "logging/logging.h"

namespace zvn {
namespace {

constexpr std::string_view Target = "zvn_desktop_lib::updater";

std::mutex& state_mutex() {
    static std::mutex mutex;
    return mutex;
}

UpdateStatus& state() {
    static UpdateStatus status;
    return status;
}

bool is_blank(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

void setup_updater(std::string_view pubkey) {
    if (is_blank(pubkey)) {
        log_info(Target, "Updater disabled: no signing public key configured in this build.");
    } else {
        // No update check or installer is built in yet: a key alone must not switch on a menu item
        // that could do nothing.
        log_warn(Target, "Updater could not start: {}", "this build cannot install updates");
    }
    std::lock_guard lock(state_mutex());
    state().enabled = false;
}

UpdateStatus current_update_status() {
    std::lock_guard lock(state_mutex());
    return state();
}

std::string update_menu_text(UpdateStatus const& status) {
    if (status.installing) return "Installing update\u2026";
    if (status.available) return "Install update " + *status.available + " and restart";
    if (status.checking) return "Checking for updates\u2026";
    return "Check for updates";
}

}  // namespace zvn
