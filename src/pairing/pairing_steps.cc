#include "pairing/pairing_steps.h"

#include <atomic>
#include <cstdint>

#include "adapters/sync_events.h"
#include "pairing/pairing.h"

namespace zvn {
namespace {

// "retry" answers in a row, across the poll commands of the whole process; 0 at start.
std::atomic<std::uint32_t> retry_count{0};

}  // namespace

std::expected<std::string, std::string> start_pairing_blocking(PairingStepsContext const& context) {
    // A new request starts the back-off afresh even when the request itself fails: the page then
    // polls nothing until the user starts again, and that next pairing must not inherit the
    // long waits of the old one.
    retry_count.store(0);
    auto pending = start_pairing_request(context.credentials);
    if (!pending) {
        return std::unexpected(pending.error().message);
    }
    return pending_pairing_json(*pending);
}

std::expected<std::string, std::string> poll_pairing_blocking(PairingStepsContext const& context) {
    std::uint32_t const count = retry_count.load();
    auto result = claim_pairing(context.credentials, context.clock, count);
    if (!result) {
        return std::unexpected(result.error());  // the count stays: nothing was learnt
    }
    bool const again = result->status == PairingPollStatus::retry;
    retry_count.exchange(again ? (count == UINT32_MAX ? count : count + 1) : 0);
    if (result->status == PairingPollStatus::approved) {
        enable_launch_at_login_if_unset(context.launch_at_login);
        emit_state_changed(context.app);
        if (context.poll_changes_now) {
            context.poll_changes_now();
        }
    }
    return pairing_poll_result_json(*result);
}

}  // namespace zvn
