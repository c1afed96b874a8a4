#pragma once

// Many distinct font files for the benchmarks, made once per process from Debian's DejaVu fonts:
// each is a DejaVu file with a counter appended (FreeType ignores trailing bytes, and the hash
// differs), so that no two share a description.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zvn::bench {

// The bytes of font number `index`.
[[nodiscard]] std::string font_bytes(std::size_t index);

// A folder holding fonts 0 .. count-1 as "font<i>.ttf", made at the first call for that count and
// removed when the process ends.
[[nodiscard]] std::filesystem::path const& font_folder(std::size_t count);

// The CPU time of the whole process so far, every thread's, in milliseconds: the benchmark's own
// CPU column counts only the thread that runs it, not the pool's threads (nor the test service's).
[[nodiscard]] double process_cpu_ms();
// The CPU time of the calling thread so far, in milliseconds.
[[nodiscard]] double thread_cpu_ms();
// Milliseconds of the steady clock since `since`.
[[nodiscard]] double elapsed_ms(std::chrono::steady_clock::time_point since);

// One side's figures for one iteration.
struct Measured {
    double ms = 0;
    double cpu_ms = 0;
};

// Two ways of doing the same work, both run in every iteration, in turns which goes first, so
// that both meet the same machine; a ratio is the median of the iterations' own.
class SideBySide {
public:
    void run(std::function<Measured()> const& first, std::function<Measured()> const& second);
    // Counters "<name>_ms" and "<name>_cpu_ms" (means) of each side, "ratio_median" and
    // "cpu_ratio_median" (first over second).
    void report(benchmark::State& state, std::string const& first, std::string const& second) const;

private:
    std::vector<Measured> first_;
    std::vector<Measured> second_;
};

}  // namespace zvn::bench
