// A scan of a large user font folder, cold (every file read, parsed and hashed) and warm (the
// description cache answers), against `openssl dgst -sha256` over the same files: hashing is the
// floor of a cold scan, and a warm scan should cost a small part of a cold one.
//
// Run from a release build: build/release/bench/zvn_bench --benchmark_filter=FontScan

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "fonts/font_scan.h"

namespace {

namespace fs = std::filesystem;

constexpr int FontCount = 500;

// 500 distinct fonts: the DejaVu files with a counter appended (FreeType ignores trailing bytes,
// and the hash differs), so that no two files share a description.
struct Folder {
    fs::path root;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "zvn-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        std::vector<std::string> sources;
        for (auto const& entry : fs::directory_iterator("/usr/share/fonts/truetype/dejavu")) {
            std::ifstream in(entry.path(), std::ios::binary);
            sources.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (int i = 0; i < FontCount; ++i) {
            std::ofstream out(root / ("font" + std::to_string(i) + ".ttf"), std::ios::binary);
            auto const& bytes = sources[static_cast<std::size_t>(i) % sources.size()];
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out << "zvn" << i;
        }
    }
    ~Folder() { fs::remove_all(root); }
};

Folder& folder() {
    static Folder instance;
    return instance;
}

zvn::ManifestLoader const no_managed_fonts = [] { return std::expected<zvn::ManagedManifest, std::string>{}; };

void FontScanCold(benchmark::State& state) {
    auto const& root = folder().root;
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
    auto const& root = folder().root;
    (void)zvn::scan_font_folder(root, true, no_managed_fonts);
    for (auto _ : state) {
        auto fonts = zvn::scan_font_folder(root, true, no_managed_fonts);
        benchmark::DoNotOptimize(fonts);
    }
}
BENCHMARK(FontScanWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpensslDgstSha256(benchmark::State& state) {
    auto const command = "openssl dgst -sha256 " + (folder().root / "*.ttf").string() + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("openssl failed");
}
BENCHMARK(OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
