#pragma once

// The one error record of everything that talks to the service, its builders and the retry rule.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_io.h"
#include "client/http_reply.h"

namespace zvn {

enum class ErrorOrigin : std::uint8_t {
    local,      // raised by the program itself
    transient,  // no usable answer: transport failure or an unreadable reply
    response,   // the service API answered with an unsuccessful status
    transfer,   // an upload or download address that the service handed out did
};

struct ServiceError {
    std::string message;  // the one sentence the user sees
    std::optional<std::string> code;
    std::optional<std::string> detail;
    std::optional<std::chrono::seconds> retryAfter;  // 0 to 3,600 s
    std::optional<std::uint16_t> httpStatus;
    std::optional<bool> retryable;
    ErrorOrigin origin = ErrorOrigin::local;

    bool operator==(ServiceError const&) const = default;
};

// The JSON body the service may send with an unsuccessful reply; every key optional.
struct ErrorBody {
    std::optional<std::string> error;
    std::optional<std::string> code;
    std::optional<bool> retryable;
    std::optional<std::string> status;  // only when the body's `status` is a string
};

// Reads one JSON value followed by nothing but white space; null keys count as absent.
[[nodiscard]] json::Read<ErrorBody> read_error_body(std::string_view text);

[[nodiscard]] ServiceError local_error(std::string message);
[[nodiscard]] ServiceError transient_error(std::string message);
// The font sync's error for a catalog that arrived incomplete.
[[nodiscard]] ServiceError incomplete_catalog_error();
// "Zelvane sent an unreadable response. Try again shortly.", origin transient.
[[nodiscard]] ServiceError unreadable_response_error();

// A request that got no usable reply; origin transient.
[[nodiscard]] ServiceError service_error_from_transport(HttpFailure const& failure);
// An unsuccessful reply (status outside 200 to 299). `origin` is `response` for the service API,
// `transfer` for the addresses it hands out.
[[nodiscard]] ServiceError service_error_from_response(ErrorOrigin origin, HttpReply const& reply);
// The same from the reply's parts: `path` is the final URL's path, without query or fragment.
[[nodiscard]] ServiceError service_error_from_reply(ErrorOrigin origin, std::uint16_t status,
                                                    std::string_view path, std::string_view body,
                                                    std::optional<std::string_view> retry_after);

// The account's plan does not allow the step.
[[nodiscard]] bool is_plan_limit_error(ServiceError const& error);
// The service asks the program to slow down.
[[nodiscard]] bool is_rate_limited(ServiceError const& error);
// The service API refused the device credential. A 401 of a handed-out address is a failure
// of that one file and never counts.
[[nodiscard]] bool is_rejected_credential(ServiceError const& error);
// The service paused syncing for this computer.
[[nodiscard]] bool is_sync_paused(ServiceError const& error);
// The retry rule: true when repeating the request cannot help.
[[nodiscard]] bool is_final_error(ServiceError const& error);

}  // namespace zvn
