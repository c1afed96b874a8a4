/*
 * Forwards the page's update requests to the Updater and turns what it returns into JSON text or
 * an error.
 */
#include "commands/update_commands.h"

#include "updater/updater.h"

namespace zvn {

CommandAnswer update_status_command(Updater const& updater) { return update_status_json(updater.status()); }

CommandAnswer check_for_updates_command(Updater& updater) { return update_status_json(updater.run_check()); }

CommandAnswer install_update_command(Updater& updater) {
    auto installed = updater.run_install();
    if (!installed) return std::unexpected(std::move(installed.error()));
    // Success carries no value, so the answer is JSON's literal null.
    return std::string{"null"};
}

}  // namespace zvn
