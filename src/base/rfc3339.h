#pragma once

// Times as records, the service and the page exchange them: RFC 3339 text in UTC.

#include <expected>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json_io.h"

namespace zvn {

// "2026-03-01T12:00:00Z"; a fraction only when the time has one: 3 digits for whole
// milliseconds, 6 for whole microseconds, else 9.
[[nodiscard]] std::string format_rfc3339(UtcTime time);

// Any RFC 3339 date-time ("T", "t" or a space between date and time; "Z", "z" or an offset);
// an offset is converted to UTC. Fraction digits beyond nanoseconds are cut off.
[[nodiscard]] std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// A JSON string holding an RFC 3339 date-time.
[[nodiscard]] json::Read<UtcTime> read_time(json::Node const& node);

}  // namespace zvn
