#include "pairing/pairing_poll.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_io.h"
#include "client/service_error.h"

namespace zvn {
namespace {

// The page polls every 1.6 s while it waits; after failures it backs off quickly but never
// waits longer than 30 s, so an approval is noticed soon once the service answers again.
constexpr std::chrono::seconds FirstRetry{2};
constexpr std::chrono::seconds LongestRetry{30};

}  // namespace

std::string_view pairing_poll_status_name(PairingPollStatus status) {
    switch (status) {
        case PairingPollStatus::waiting: return "waiting";
        case PairingPollStatus::finalizing: return "finalizing";
        case PairingPollStatus::approved: return "approved";
        case PairingPollStatus::retry: return "retry";
        case PairingPollStatus::failed: return "failed";
    }
    return "failed";
}

std::string pairing_poll_result_json(PairingPollResult const& result) {
    nlohmann::ordered_json out;
    out["status"] = pairing_poll_status_name(result.status);
    out["message"] = result.message ? nlohmann::ordered_json(*result.message) : nlohmann::ordered_json(nullptr);
    out["retryAfterMs"] =
        result.retryAfterMs ? nlohmann::ordered_json(*result.retryAfterMs) : nlohmann::ordered_json(nullptr);
    return json::write_compact(out);
}

PairingPollResult pairing_retry_delay(ServiceError const& error, std::uint32_t attempt) {
    std::uint32_t const n = attempt == 0 ? 0 : attempt - 1;
    auto const base = std::min<std::chrono::seconds>(FirstRetry * (1u << std::min<std::uint32_t>(n, 8)), LongestRetry);
    auto const delay = std::max(base, error.retryAfter.value_or(std::chrono::seconds{0}));
    return {PairingPollStatus::retry, error.message,
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count())};
}

}  // namespace zvn
