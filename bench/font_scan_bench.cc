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

void FontScanCold(benchmark::State& state) {
    auto const& root = zvn::bench::font_folder(FontCount);
    for (auto _ : state) {
        state.PauseTiming();
        zvn::prune_description_cache(root, {});
        state.ResumeTiming();
        auto fonts = zvn::scan_font_folder(root, true, no_managed_fonts);
        if (!fonts || fonts->size() != FontCount) state.SkipWithError("the scan missed fonts");
        benchmark::DoNotOptimize(fonts);
    }
}
BENCHMARK(FontScanCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void FontScanWarm(benchmark::State& state) {
    auto const& root = zvn::bench::font_folder(FontCount);
    (void)zvn::scan_font_folder(root, true, no_managed_fonts);
    for (auto _ : state) {
        auto fonts = zvn::scan_font_folder(root, true, no_managed_fonts);
        benchmark::DoNotOptimize(fonts);
    }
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
