/*
 * Checks that the manual clock keeps wall and monotonic time apart and that the real clock follows
 * the system time.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"

namespace zvn {
namespace {

TEST(ManualClock, WallJumpLeavesMonotonicTimeAlone) {
    test::ManualClock clock;
    auto const utc = clock.now_utc();
    auto const mono = clock.now_monotonic();

    clock.advance(std::chrono::seconds{5});
    clock.jump_utc(std::chrono::minutes{2});

    // Both steps move the wall clock, 5 s + 120 s = 125 s, but only the advance moves the
    // monotonic one.
    EXPECT_EQ(clock.now_utc() - utc, std::chrono::seconds{125});
    EXPECT_EQ(clock.now_monotonic() - mono, std::chrono::seconds{5});
}

TEST(SystemClock, UtcIsNearTheSystemTime) {
    auto const before = std::chrono::system_clock::now();
    auto const now = system_clock().now_utc();
    EXPECT_LE(before - std::chrono::seconds{1}, now);
    EXPECT_LE(now, std::chrono::system_clock::now() + std::chrono::seconds{1});
}

}  // namespace
}  // namespace zvn
