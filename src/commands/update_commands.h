#pragma once

// "update_status", "check_for_updates" and "install_update": the page's door to self-update.
// They send no event of their own; the updater announces its changes as they happen.

#include "shell/page_bridge.h"

namespace zvn {

class Updater;

// The status, at once.
[[nodiscard]] CommandAnswer update_status_command(Updater const& updater);
// The status after a check; a failed check is no error of the command (it is in `error`).
[[nodiscard]] CommandAnswer check_for_updates_command(Updater& updater);
// null once installed (the program restarts before the answer arrives), or the failure's sentence.
[[nodiscard]] CommandAnswer install_update_command(Updater& updater);

}  // namespace zvn
