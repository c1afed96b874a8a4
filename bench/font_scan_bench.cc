// A cold scan of a large user font folder (every file read, parsed and hashed) and a warm rescan
// (the description cache answers), against `openssl dgst -sha256` over the same files, run eight
// processes wide as a user would to hash a folder fast: hashing is the floor of a cold scan, and a
// warm scan should cost a small part of a cold one.
//
// Run from a release build: build/bench/bench/zvn_bench --benchmark_filter='FontScan|Openssl'

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_fonts.h"
#include "fonts/font_scan.h"

namespace {

constexpr std::size_t FontCount = 5000;

zvn::ManifestLoader const no_managed_fonts = [] { return std::expected<zvn::ManagedManifest, std::string>{}; };

// Every thread's CPU time per scan (the CPU column counts only the calling thread).
void report_process_cpu(benchmark::State& state, double cpu_ms) {
    state.counters["process_cpu_ms"] = benchmark::Counter(cpu_ms / static_cast<double>(state.iterations()));
}

void FontScanCold(benchmark::State& state) {
    auto const& root = zvn::bench::font_folder(FontCount);
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        zvn::prune_description_cache(root, {});
        state.ResumeTiming();
        auto const cpu_before = zvn::bench::process_cpu_ms();
        auto fonts = zvn::scan_font_folder(root, true, no_managed_fonts);
        cpu += zvn::bench::process_cpu_ms() - cpu_before;
        if (!fonts || fonts->size() != FontCount) state.SkipWithError("the scan missed fonts");
        benchmark::DoNotOptimize(fonts);
    }
    report_process_cpu(state, cpu);
}
BENCHMARK(FontScanCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void FontScanWarm(benchmark::State& state) {
    auto const& root = zvn::bench::font_folder(FontCount);
    (void)zvn::scan_font_folder(root, true, no_managed_fonts);
    double cpu = 0;
    for (auto _ : state) {
        auto const cpu_before = zvn::bench::process_cpu_ms();
        auto fonts = zvn::scan_font_folder(root, true, no_managed_fonts);
        cpu += zvn::bench::process_cpu_ms() - cpu_before;
        benchmark::DoNotOptimize(fonts);
    }
    report_process_cpu(state, cpu);
}
BENCHMARK(FontScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void run_shell(benchmark::State& state, std::string const& command) {
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("the command failed");
}

void OpensslDgstParallel(benchmark::State& state) {
    auto const& root = zvn::bench::font_folder(FontCount);
    run_shell(state, "cd '" + root.string() + "' && ls | xargs -P8 -n 50 openssl dgst -sha256 > /dev/null");
}
BENCHMARK(OpensslDgstParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpensslDgstSingle(benchmark::State& state) {
    auto const& root = zvn::bench::font_folder(FontCount);
    run_shell(state, "cd '" + root.string() + "' && ls | xargs -n 5000 openssl dgst -sha256 > /dev/null");
}
BENCHMARK(OpensslDgstSingle)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
