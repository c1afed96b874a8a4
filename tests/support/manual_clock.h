#pragma once

#include <chrono>
#include <mutex>

#include "base/clock.h"

namespace zvn::test {

// A clock that moves only when the test says so. Wall and monotonic time advance together;
// `jump_utc` moves the wall clock alone, as a suspended laptop or a corrected clock would.
class ManualClock final : public Clock {
public:
    explicit ManualClock(UtcTime start = UtcTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}})
        : utc_(start) {}

    UtcTime now_utc() const override {
        std::lock_guard lock(mutex_);
        return utc_;
    }
    MonoTime now_monotonic() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }

    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        utc_ += by;
        mono_ += by;
    }
    void jump_utc(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        utc_ += by;
    }
    void set_utc(UtcTime at) {
        std::lock_guard lock(mutex_);
        utc_ = at;
    }

private:
    mutable std::mutex mutex_;
    UtcTime utc_;
    MonoTime mono_{std::chrono::hours{1000}};
};

}  // namespace zvn::test
