#pragma once

#include <cstdint>
#include <deque>

#include "base/random.h"

namespace zvn::test {

// Deterministic randomness: bytes count up from `seed`; `uniform` answers the queued values
// (clamped into the asked range), then the lower bound.
class FakeRandom final : public Random {
public:
    explicit FakeRandom(std::uint8_t seed = 0) : next_(seed) {}

    void fill(std::span<std::byte> out) override {
        for (auto& byte : out) byte = static_cast<std::byte>(next_++);
    }
    std::uint64_t uniform(std::uint64_t low, std::uint64_t high) override {
        if (queued.empty()) return low;
        std::uint64_t const value = queued.front();
        queued.pop_front();
        return value < low ? low : value > high ? high : value;
    }

    std::deque<std::uint64_t> queued;

private:
    std::uint8_t next_;
};

}  // namespace zvn::test
