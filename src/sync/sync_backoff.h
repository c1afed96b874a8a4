#pragma once

// How long automatic syncs wait after a failure: 1, 2, 4 and 8 minutes for the first four
// failures in a row and 15 from the fifth, or the service's retry-after when that is longer,
// plus up to 9.99 % so that computers that failed together do not retry together.

#include <chrono>
#include <cstdint>

#include "base/random.h"
#include "client/service_error.h"

namespace zvn {

// `failures` counts this one (1 for the first failure in a row).
[[nodiscard]] std::chrono::nanoseconds backoff_delay(std::uint32_t failures, ServiceError const& error, Random& random);

}  // namespace zvn
