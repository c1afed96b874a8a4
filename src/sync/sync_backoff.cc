/*
 * Computes the jittered wait before the next automatic sync.
 */
#include "sync/sync_backoff.h"

#include <algorithm>

namespace zvn {
namespace {

using namespace std::chrono_literals;

constexpr auto LongestBackoff = 15min;

}  // namespace

std::chrono::nanoseconds backoff_delay(std::uint32_t failures, ServiceError const& error, Random& random) {
    // Expects at least 1 failure; the cap keeps the shift below within 64 bits.
    auto const exponent = std::min<std::uint32_t>(failures - 1, 16);
    auto const base = std::min<std::chrono::minutes>(std::chrono::minutes{1LL << exponent}, LongestBackoff);
    std::chrono::nanoseconds delay = std::max<std::chrono::nanoseconds>(base, error.retryAfter.value_or(0s));
    auto const r = static_cast<std::int64_t>(random.uniform(0, 999));
    // One minute with r = 500 gives 63 seconds.
    return delay + delay * r / 10'000;
}

}  // namespace zvn
