#pragma once

// Randomness as the program draws it: UUIDs of installations and temporary files, and the jitter
// of retry delays. Tests hand in a deterministic source instead.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zvn {

class Random {
public:
    virtual ~Random() = default;
    // Fills `out` with cryptographically strong random bytes.
    virtual void fill(std::span<std::byte> out) = 0;
    // A uniformly distributed integer in [low, high]; low <= high.
    [[nodiscard]] virtual std::uint64_t uniform(std::uint64_t low, std::uint64_t high) = 0;
};

// OpenSSL's generator; one instance for the whole process, safe to use from any thread.
[[nodiscard]] Random& system_random();

}  // namespace zvn
