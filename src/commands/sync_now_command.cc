/*
 * Unwraps the result of a sync wait into the page's answer, testing the optional before the
 * expected inside it, since dereferencing an empty optional is undefined.
 */
#include "commands/sync_now_command.h"

#include "adapters/sync_results.h"

namespace zvn {

CommandAnswer sync_now_answer(std::optional<SyncOutcome> const& outcome) {
    if (!outcome) return std::unexpected(std::string{"The sync worker stopped."});
    if (!*outcome) return std::unexpected(outcome->error().message);
    return sync_report_json(**outcome);
}

CommandAnswer sync_now_command(std::function<std::optional<SyncOutcome>()> const& wait_for_sync) {
    return sync_now_answer(wait_for_sync());
}

}  // namespace zvn
