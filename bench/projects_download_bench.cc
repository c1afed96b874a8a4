// Saved-project downloads against the test service on 127.0.0.1: 20 projects of 10 files of 1 to
// 20 MB (about 2.1 GB), fetched by a first projects pass into an empty folder, against `curl`
// fetching the same files from the same service into a folder of its own, followed by `sync`.
// Both run side by side in each iteration (in turns, which one goes first), each from an empty
// folder; the ratio is the median of each iteration's own.
//
// Run from a release build: build/bench/bench/zvn_bench --benchmark_filter=ProjectsDownload

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_fonts.h"
#include "bench_memory.h"
#include "client/api_client.h"
#include "projects/saved_projects.h"
#include "support/projects_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Projects = 20;
constexpr int FilesPerProject = 10;
constexpr std::size_t MB = 1'000'000;

// 1 to 20 MB, spread evenly over the files.
std::size_t file_size(int i) { return MB + static_cast<std::size_t>((i * 7'919) % 20) * MB - (i % 2) * 12'345; }

// Bytes that do not compress and differ per file.
std::string file_bytes(int i, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(i + 1);
    for (auto& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<char>(x);
    }
    return bytes;
}

using bench::elapsed_ms;

double children_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto const ms = [](timeval const& t) { return static_cast<double>(t.tv_sec) * 1'000.0 + t.tv_usec / 1'000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs a program and waits for it; its exit status.
int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t const child = ::fork();
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct World {
    test::TempDir dir;
    test::ScopedEnv data{"ZVN_DESKTOP_DATA_DIR", (dir.path() / "data").string()};
    test::TestService service;
    test::ProjectsService served{service};
    std::vector<std::string> ids;
    std::uint64_t total_bytes = 0;
    Uuid const device = new_uuid_v4();

    World() {
        std::vector<test::ServedProject> projects;
        for (int p = 0; p < Projects; ++p) {
            test::ServedProject project{test::numbered_id("a0000000", p + 1), "project-" + std::to_string(p),
                                        "Project " + std::to_string(p), {}};
            for (int f = 0; f < FilesPerProject; ++f) {
                int const i = p * FilesPerProject + f;
                auto bytes = file_bytes(i, file_size(i));
                total_bytes += bytes.size();
                ids.push_back(test::numbered_id("f0000000", i + 1));
                project.files.push_back(test::ServedFile{.id = ids.back(),
                                                         .filename = "cut " + std::to_string(f) + ".bin",
                                                         .bytes = std::move(bytes)});
            }
            projects.push_back(std::move(project));
        }
        served.set_projects(std::move(projects));
        // curl's list of the same files, one output file each.
        std::ofstream config(curl_config());
        for (auto const& id : ids) {
            config << "url = \"" << service.base_url() << test::ProjectsService::storage_path(id) << "?sig=abc\"\n";
            config << "output = \"" << (curl_folder() / id).string() << "\"\n";
        }
    }

    [[nodiscard]] fs::path projects_folder() const { return dir.path() / "Zelvane Projects"; }
    [[nodiscard]] fs::path curl_folder() const { return dir.path() / "curl"; }
    [[nodiscard]] fs::path curl_config() const { return dir.path() / "curl.config"; }

    void empty_folders() {
        fs::remove_all(projects_folder());
        fs::remove(dir.path() / "data" / "projects-state.json");
        fs::remove_all(curl_folder());
        fs::create_directories(curl_folder());
        (void)run({"sync"});  // the deletions are not paid for by the next side
    }

    bool pass() {
        auto client = api_client_new(service.base_url(), std::string("bench-token"), SyncRunTimeouts);
        if (!client) return false;
        auto outcome = sync_saved_projects(*client, device, service.base_url(), projects_folder(),
                                           [](std::uint64_t, std::uint64_t) {});
        return outcome && outcome->downloaded == ids.size();
    }

    bool curl_and_sync() {
        return run({"curl", "--silent", "--show-error", "--fail", "--config", curl_config().string()}) == 0 &&
               run({"sync"}) == 0;
    }
};

void BM_ProjectsDownloadAgainstCurl(benchmark::State& state) {
    World world;
    bench::SideBySide sides;
    // The pass's side holds the program and the service; curl's side the service alone.
    bench::PeakGrowth pass_memory;
    bench::PeakGrowth service_memory;
    std::size_t failures = 0;
    for (auto _ : state) {
        sides.run(
            [&] {
                world.empty_folders();
                auto const peak = pass_memory.start();
                auto const started = Clock::now();
                auto const cpu = bench::process_cpu_ms();
                if (!world.pass()) ++failures;
                bench::Measured const measured{elapsed_ms(started), bench::process_cpu_ms() - cpu};
                pass_memory.stop(peak);
                return measured;
            },
            [&] {
                world.empty_folders();
                auto const peak = service_memory.start();
                auto const started = Clock::now();
                auto const cpu = children_cpu_ms() + bench::process_cpu_ms();
                if (!world.curl_and_sync()) ++failures;
                bench::Measured const measured{elapsed_ms(started), children_cpu_ms() + bench::process_cpu_ms() - cpu};
                service_memory.stop(peak);
                return measured;
            });
    }
    world.empty_folders();
    sides.report(state, "pass", "curl_and_sync");
    pass_memory.report(state, "pass");
    service_memory.report(state, "curl_side_service");
    state.counters["MB"] = static_cast<double>(world.total_bytes) / 1e6;
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_ProjectsDownloadAgainstCurl)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
}  // namespace zvn
