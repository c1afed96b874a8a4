#pragma once

// The peak resident memory of the benchmark's process over one side of a comparison: the kernel's
// high-water mark (VmHWM) is reset before the side (`/proc/self/clear_refs`, "5") and read after
// it, and the growth over the resident memory at the start is kept, the largest of all
// iterations. The test service runs in the same process, so a side's figure holds the service's
// own memory too; the other side of the same run shows what that is.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace zvn::bench {

// The value of a "<key>: <n> kB" line of /proc/self/status, in kB.
inline double proc_status_kb(std::string const& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1));
    return 0;
}

class PeakGrowth {
public:
    // Resets the high-water mark; the resident memory now, in kB.
    double start() {
        std::ofstream("/proc/self/clear_refs") << "5";
        double const rss = proc_status_kb("VmRSS");
        start_kb_ = std::max(start_kb_, rss);
        return rss;
    }
    void stop(double start_kb) { growth_kb_ = std::max(growth_kb_, proc_status_kb("VmHWM") - start_kb); }
    // "<name>_peak_growth_MB" and "<name>_rss_at_start_MB".
    void report(benchmark::State& state, std::string const& name) const {
        state.counters[name + "_peak_growth_MB"] = growth_kb_ / 1024.0;
        state.counters[name + "_rss_at_start_MB"] = start_kb_ / 1024.0;
    }

private:
    double start_kb_ = 0;
    double growth_kb_ = 0;
};

}  // namespace zvn::bench
