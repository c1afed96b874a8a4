#pragma once

// Time as the program sees it. Everything that waits, backs off or stamps a record asks a Clock
// handed to it, so tests move time with ManualClock instead of sleeping.

#include <chrono>

namespace zvn {

// UTC wall time to the nanosecond: what records store and the service compares.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;
// Monotonic time: what delays and throttles measure, immune to wall-clock jumps.
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual UtcTime now_utc() const = 0;
    [[nodiscard]] virtual MonoTime now_monotonic() const = 0;
};

// The real clocks of the system; one instance for the whole process.
[[nodiscard]] Clock const& system_clock();

}  // namespace zvn
