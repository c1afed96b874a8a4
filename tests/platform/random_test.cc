/*
 * Draws from the system's random source and checks that uniform includes both ends of its range.
 */
#include "base/random.h"

#include <limits>

#include <gtest/gtest.h>

namespace zvn {
namespace {

TEST(SystemRandom, UniformStaysInItsRangeAndReachesBothEnds) {
    auto& random = system_random();
    bool seen_low = false;
    bool seen_high = false;
    // With four possible values, 2000 even draws practically cannot miss one.
    for (int i = 0; i < 2000; ++i) {
        auto const value = random.uniform(10, 13);
        ASSERT_GE(value, 10u);
        ASSERT_LE(value, 13u);
        seen_low = seen_low || value == 10;
        seen_high = seen_high || value == 13;
    }
    EXPECT_TRUE(seen_low && seen_high);
    // A range of one value is allowed.
    EXPECT_EQ(random.uniform(7, 7), 7u);
    (void)random.uniform(0, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace zvn
