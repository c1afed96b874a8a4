/*
 * Reads calendar time and monotonic time from the standard library's clocks.
 */
#include "base/clock.h"

namespace zvn {
namespace {

class SystemClock final : public Clock {
public:
    UtcTime now_utc() const override {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    }
    MonoTime now_monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock const& system_clock() {
    // Built once, on first use, and shared by all callers.
    static SystemClock const clock;
    return clock;
}

}  // namespace zvn
