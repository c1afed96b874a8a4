#include "platform/heap_release.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

constexpr std::size_t MiB = 1024 * 1024;

// Only growth beyond the threshold is given back: a run that frees what the previous one freed
// keeps its pages for the next one, and shrinking free memory never trims.
TEST(FreeHeapRelease, TrimsOnlyWhenFreeMemoryGrewBeyondTheThreshold) {
    struct Case {
        std::size_t previous, now;
        bool trims;
    };
    for (auto const& c : {Case{0, 30 * MiB, true}, Case{30 * MiB, 30 * MiB, false}, Case{30 * MiB, 37 * MiB, false},
                          Case{30 * MiB, 39 * MiB, true}, Case{40 * MiB, 2 * MiB, false}, Case{0, 8 * MiB, false}}) {
        EXPECT_EQ(free_heap_grew(c.previous, c.now, 8 * MiB), c.trims) << c.previous << " -> " << c.now;
    }
}

}  // namespace
}  // namespace zvn
