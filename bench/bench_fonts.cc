/*
 * Builds font folders for benchmarks and turns paired timings into counters. The installed DejaVu
 * files are read once and kept in memory; a font's bytes are one of them plus a suffix made from
 * its index, and a folder writes such fonts to disk once per requested count. The clock helpers
 * return readings that callers subtract to get a span. Each paired run stores one measurement per
 * side under the same position, and the report relies on that pairing for its ratios.
 */
#include "bench_fonts.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace zvn::bench {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> const& sources() {
    static std::vector<std::string> const bytes = [] {
        std::vector<std::string> out;
        for (auto const& entry : fs::directory_iterator("/usr/share/fonts/truetype/dejavu")) {
            std::ifstream in(entry.path(), std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }();
    return bytes;
}

struct Folder {
    fs::path root;
    explicit Folder(std::size_t count) {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "zvn-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        for (std::size_t i = 0; i < count; ++i) {
            std::ofstream out(root / ("font" + std::to_string(i) + ".ttf"), std::ios::binary);
            auto const bytes = font_bytes(i);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~Folder() { fs::remove_all(root); }
};

}  // namespace

std::string font_bytes(std::size_t index) {
    auto const& all = sources();
    // The index wraps over the source files while the suffix keeps the full number: with 20
    // sources, index 23 gives file 3 followed by "zvn23", which differs from index 3 with "zvn3".
    return all[index % all.size()] + "zvn" + std::to_string(index);
}

fs::path const& font_folder(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<Folder>> folders;
    auto& folder = folders[count];
    if (!folder) folder = std::make_unique<Folder>(count);
    return folder->root;
}

double process_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Seconds and nanoseconds both become milliseconds: 2 s and 500,000,000 ns give 2000 + 500 =
    // 2500.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void SideBySide::run(std::function<Measured()> const& first, std::function<Measured()> const& second) {
    // The number of stored pairs serves as the turn counter: 0, 2, 4 let the first side start, 1,
    // 3, 5 the second. Both vectors grow by one in either branch.
    if (first_.size() % 2 == 0) {
        first_.push_back(first());
        second_.push_back(second());
    } else {
        second_.push_back(second());
        first_.push_back(first());
    }
}

void SideBySide::report(benchmark::State& state, std::string const& first, std::string const& second) const {
    // Takes its values by copy because it sorts them. An even count yields the upper middle one:
    // six values give index 3, the fourth smallest.
    auto const median = [](std::vector<double> values) {
        std::ranges::sort(values);
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    auto const mean = [](std::vector<Measured> const& sides, double Measured::*figure) {
        double sum = 0;
        for (auto const& side : sides) sum += side.*figure;
        return sides.empty() ? 0.0 : sum / static_cast<double>(sides.size());
    };
    std::vector<double> ratios;
    std::vector<double> cpu_ratios;
    for (std::size_t i = 0; i < first_.size(); ++i) {
        ratios.push_back(first_[i].ms / second_[i].ms);
        cpu_ratios.push_back(first_[i].cpu_ms / second_[i].cpu_ms);
    }
    state.counters[first + "_ms"] = mean(first_, &Measured::ms);
    state.counters[second + "_ms"] = mean(second_, &Measured::ms);
    state.counters[first + "_cpu_ms"] = mean(first_, &Measured::cpu_ms);
    state.counters[second + "_cpu_ms"] = mean(second_, &Measured::cpu_ms);
    state.counters["ratio_median"] = median(ratios);
    state.counters["cpu_ratio_median"] = median(cpu_ratios);
}

}  // namespace zvn::bench
