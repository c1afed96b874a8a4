#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/manual_clock.h"
#include "sync/sync_scheduler.h"

namespace zvn::test {

// The scheduler's wait without sleeping: each wait moves the ManualClock by the full time the
// scheduler asked for, as if nothing woke the worker, and remembers how long that was.
class ManualWait final : public SchedulerWait {
public:
    explicit ManualWait(ManualClock& clock) : clock_(clock) {}

    void wait(std::unique_lock<std::mutex>&, std::condition_variable&, std::chrono::nanoseconds longest) override {
        waits.push_back(longest);
        clock_.advance(longest);
    }

    std::vector<std::chrono::nanoseconds> waits;

private:
    ManualClock& clock_;
};

}  // namespace zvn::test
