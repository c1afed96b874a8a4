#pragma once

// The answer of one pairing poll, as the page receives it, and the wait it asks for after a
// failure worth repeating.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zvn {

struct ServiceError;

enum class PairingPollStatus : std::uint8_t {
    waiting,     // not approved yet; poll again
    finalizing,  // the service is completing the approval; poll again
    approved,    // connected: the credential and the device id are stored
    retry,       // this poll failed in a way worth repeating; wait `retryAfterMs`
    failed,      // the request cannot succeed; `message` says why
};

struct PairingPollResult {
    PairingPollStatus status = PairingPollStatus::waiting;
    std::optional<std::string> message;      // with "retry" and "failed"
    std::optional<std::uint64_t> retryAfterMs;  // with "retry" only

    friend bool operator==(PairingPollResult const&, PairingPollResult const&) = default;
};

[[nodiscard]] std::string_view pairing_poll_status_name(PairingPollStatus status);

// {"status":..,"message":..,"retryAfterMs":..} compact, absent values as null.
[[nodiscard]] std::string pairing_poll_result_json(PairingPollResult const& result);

// A "retry" answer for the `attempt`-th failure in a row (0 counts as 1): 2, 4, 8, 16 s, then
// 30 s, or the service's Retry-After when that is longer.
[[nodiscard]] PairingPollResult pairing_retry_delay(ServiceError const& error, std::uint32_t attempt);

}  // namespace zvn
