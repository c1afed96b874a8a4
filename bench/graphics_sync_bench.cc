// The graphics step over a folder of 5,000 SVG files that is in line with the library, against the
// test service on 127.0.0.1, with the file-watcher thread running as in the program: cold (the first
// run after start: every file read and hashed, every listing page parsed, the state file read) and
// warm (what the run keeps in memory answers: the hash cache, the listing pages, the state, the last
// scan while the watcher saw no change, the last quiet reconciliation), measured side by side in
// each iteration, over graphics of 2 to 40 KB and over graphics of 20 KB to 1 MB; and a whole
// no-change sync cycle with that library, counting its requests by route; and a first sync of a
// library of 5,000 graphics against a plain client.
//
// Run from a release build: build/bench/bench/zvn_bench --benchmark_filter=Graphics

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/work_pool.h"
#include "bench_fonts.h"
#include "bench_memory.h"
#include "client/api_client.h"
#include "config/config_store.h"
#include "graphics/graphic_hash_cache.h"
#include "graphics/graphics_library.h"
#include "graphics/graphics_listing.h"
#include "graphics/graphics_scan.h"
#include "graphics/graphics_state.h"
#include "graphics/quiet_reconcile.h"
#include "platform/device_credentials.h"
#include "support/fake_app_handle.h"
#include "support/fake_credential_store.h"
#include "support/graphics_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"
#include "support/watcher_thread.h"
#include "sync/sync_cycle.h"
#include "sync/sync_scheduler.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int GraphicCount = 5'000;
constexpr int Collections = 50;

// The sizes of the graphics of a fixture: the size of graphic i.
using GraphicSizes = std::size_t (*)(int i);

// 2 to 40 KB, spread evenly: simple shapes.
std::size_t small_graphic(int i) { return 2'000 + static_cast<std::size_t>((i * 7'919) % 38'000); }

// 20 KB to 1 MB, spread evenly on a log scale (median about 140 KB): the cut files people buy and
// keep are mostly detailed or layered designs of tens to hundreds of KB, some past a megabyte.
std::size_t cut_file_graphic(int i) {
    auto const step = static_cast<double>((i * 7'919) % 1'000) / 1'000.0;
    return static_cast<std::size_t>(20'000.0 * std::pow(50.0, step));
}

// An SVG of `size` bytes or a little more, distinct per graphic.
std::string svg(int i, std::size_t size) {
    std::string body = "<svg xmlns=\"http://www.w3.org/2000/svg\"><!-- " + std::to_string(i) + " -->";
    body.reserve(size + 64);
    while (body.size() < size) body += "<path d=\"M0 0L10 10 20 0Z\"/>";
    return body + "</svg>";
}

// A paired computer whose graphics folder holds the library's 5,000 graphics, already synced once.
struct World {
    test::TempDir dir;
    test::ScopedEnv data{"ZVN_DESKTOP_DATA_DIR", (dir.path() / "data").string()};
    test::ScopedEnv fonts{"ZVN_USER_FONT_DIR", (dir.path() / "fonts").string()};
    test::ScopedEnv graphics{"ZVN_GRAPHICS_DIR", (dir.path() / "Zelvane").string()};
    test::ScopedEnv projects{"ZVN_PROJECTS_DIR", (dir.path() / "Zelvane Projects").string()};
    test::TestService service;
    test::GraphicsService library{service};
    test::FakeCredentialStore store;
    DeviceCredentials credentials{store};
    Uuid const device = new_uuid_v4();
    std::uint64_t folder_bytes = 0;
    SyncScheduler scheduler{system_clock(), condition_variable_wait()};
    std::optional<test::WatcherThread> watcher;  // last: it stops before anything it uses goes

    explicit World(GraphicSizes sizes = small_graphic) {
        fs::create_directories(dir.path() / "fonts");
        service.on("POST", "/api/sync/v1/devices/check-in", test::Reply::empty(204));
        service.on("GET", "/api/sync/v1/fonts",
                   test::Reply::json(200, R"({"fonts":[],"entitlements":{"tier":"free","maxFonts":100,)"
                                          R"("maxDesktopDevices":2,"maxFontFileBytes":10485760,"storageMB":100},)"
                                          R"("snapshot":"s1","nextCursor":null,"complete":true})"));
        auto const old = fs::file_time_type::clock::now() - std::chrono::hours{1};
        for (int i = 0; i < GraphicCount; ++i) {
            auto const collection = "Set " + std::to_string(i % Collections);
            auto const name = "Graphic " + std::to_string(i);
            auto const bytes = svg(i, sizes(i));
            library.add(name, collection, bytes);
            folder_bytes += bytes.size();
            auto const path = folder() / collection / (name + ".svg");
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << bytes;
            fs::last_write_time(path, old);  // saved before the runs, as a user's files are
        }
        (void)credentials.save_device_token("bench-token");
        (void)update_config([&](AppConfig& config) {
            config.deviceId = device;
            config.serverUrl = service.base_url();
        });
        (void)step();  // adopts every file: the folder and the library are in line from here on
        // A running program's next step comes minutes after the last save: the state file is then
        // older than the margin within which a file's timestamps cannot tell a change apart.
        std::this_thread::sleep_for(std::chrono::milliseconds{2'100});
    }

    [[nodiscard]] fs::path folder() const { return dir.path() / "Zelvane"; }

    SyncServices services() {
        return SyncServices{std::make_shared<test::FakeAppHandle>(), credentials, system_clock(), scheduler,
                            system_random()};
    }

    // The file-watcher thread as the program runs it: inotify on the folders of the graphics and
    // fonts, feeding the journal that tells a sync run whether its last scan still holds.
    void watch() {
        watcher.emplace(services(), dir.path() / "barrier");
        if (!watcher->ready()) throw std::runtime_error("the file watcher did not start");
    }

    std::expected<GraphicsOutcome, ServiceError> step() {
        auto client = api_client_new(service.base_url(), std::string("bench-token"), SyncRunTimeouts);
        GraphicsSyncDeps const deps{system_clock(), [](std::chrono::nanoseconds) {}, posix_file_ops()};
        return sync_graphics_library(*client, device, {}, RunOrigin::Automatic,
                                     [](std::string_view, std::uint64_t, std::uint64_t) {},
                                     deps);
    }
};

using bench::elapsed_ms;
using bench::thread_cpu_ms;

// state.range(0): 0 the graphics of 2 to 40 KB, 1 those of 20 KB to 1 MB.
void BM_GraphicsStepColdAndWarm(benchmark::State& state) {
    World world(state.range(0) == 0 ? small_graphic : cut_file_graphic);
    world.watch();
    auto root = world.folder().string() + "/";
    double cold_ms = 0;
    double warm_ms = 0;
    double cold_cpu_ms = 0;
    double warm_cpu_ms = 0;
    std::uint64_t cold_reads = 0;
    std::uint64_t warm_reads = 0;
    std::uint64_t cold_state_reads = 0;
    std::uint64_t warm_state_reads = 0;
    std::chrono::nanoseconds cold_pages_served{0};
    std::chrono::nanoseconds warm_pages_served{0};
    std::uint64_t cold_walks = 0;
    std::uint64_t warm_walks = 0;
    std::uint64_t cold_pages_parsed = 0;
    std::uint64_t warm_pages_parsed = 0;
    std::size_t failures = 0;
    // Each iteration's warm step against its own cold one: on a shared machine one slow wake-up
    // moves a mean of a few milliseconds by half, the median of the ratios hardly.
    std::vector<double> ratios;
    for (auto _ : state) {
        forget_unseen_graphic_hashes(root, {});  // as after a start of the program
        forget_loaded_graphics_state();
        forget_graphics_listing_pages();
        forget_quiet_reconcile();
        forget_kept_graphics_scan();
        auto reads = graphic_file_reads();
        auto state_reads = graphics_state_reads();
        auto pages_parsed = graphics_listing_pages_parsed();
        auto walks = graphics_folder_walks();
        auto served = world.library.page_time();
        auto started = Clock::now();
        auto cpu = thread_cpu_ms();
        if (!world.step()) ++failures;
        auto const cold = elapsed_ms(started);
        cold_ms += cold;
        cold_cpu_ms += thread_cpu_ms() - cpu;
        cold_reads += graphic_file_reads() - reads;
        cold_state_reads += graphics_state_reads() - state_reads;
        cold_pages_parsed += graphics_listing_pages_parsed() - pages_parsed;
        cold_walks += graphics_folder_walks() - walks;
        cold_pages_served += world.library.page_time() - served;

        reads = graphic_file_reads();
        state_reads = graphics_state_reads();
        pages_parsed = graphics_listing_pages_parsed();
        walks = graphics_folder_walks();
        served = world.library.page_time();
        started = Clock::now();
        cpu = thread_cpu_ms();
        if (!world.step()) ++failures;
        auto const warm = elapsed_ms(started);
        warm_ms += warm;
        ratios.push_back(100.0 * warm / cold);
        warm_cpu_ms += thread_cpu_ms() - cpu;
        warm_reads += graphic_file_reads() - reads;
        warm_state_reads += graphics_state_reads() - state_reads;
        warm_pages_parsed += graphics_listing_pages_parsed() - pages_parsed;
        warm_walks += graphics_folder_walks() - walks;
        warm_pages_served += world.library.page_time() - served;
    }
    auto const n = static_cast<double>(state.iterations());
    state.counters["cold_ms"] = cold_ms / n;
    state.counters["warm_ms"] = warm_ms / n;
    state.counters["warm_percent_of_cold"] = 100.0 * warm_ms / cold_ms;
    std::ranges::sort(ratios);
    state.counters["warm_percent_of_cold_median"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.counters["cold_thread_cpu_ms"] = cold_cpu_ms / n;
    state.counters["warm_thread_cpu_ms"] = warm_cpu_ms / n;
    state.counters["folder_MB"] = static_cast<double>(world.folder_bytes) / 1e6;
    state.counters["files_read_cold"] = static_cast<double>(cold_reads) / n;
    state.counters["files_read_warm"] = static_cast<double>(warm_reads) / n;
    state.counters["state_reads_cold"] = static_cast<double>(cold_state_reads) / n;
    state.counters["state_reads_warm"] = static_cast<double>(warm_state_reads) / n;
    // Of the wall time: the test service building its listing pages while the step waits.
    auto const ms = [](std::chrono::nanoseconds time) { return std::chrono::duration<double, std::milli>(time).count(); };
    state.counters["cold_service_pages_ms"] = ms(cold_pages_served) / n;
    state.counters["warm_service_pages_ms"] = ms(warm_pages_served) / n;
    state.counters["warm_percent_of_cold_besides_service_pages"] =
        100.0 * (warm_ms - ms(warm_pages_served)) / (cold_ms - ms(cold_pages_served));
    state.counters["walks_cold"] = static_cast<double>(cold_walks) / n;
    state.counters["walks_warm"] = static_cast<double>(warm_walks) / n;
    state.counters["pages_parsed_cold"] = static_cast<double>(cold_pages_parsed) / n;
    state.counters["pages_parsed_warm"] = static_cast<double>(warm_pages_parsed) / n;
    state.counters["hash_threads"] = static_cast<double>(default_pool_threads());
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_GraphicsStepColdAndWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(9);

// The folder scan alone over the same 5,000 files: what the hash cache saves, apart from the
// listing, the reconciliation and the state file that every step also costs.
void BM_GraphicsScanColdAndWarm(benchmark::State& state) {
    World world;
    auto root = world.folder().string() + "/";
    double cold_ms = 0;
    double warm_ms = 0;
    for (auto _ : state) {
        forget_unseen_graphic_hashes(root, {});
        auto started = Clock::now();
        benchmark::DoNotOptimize(scan_graphics_folder(world.folder()));
        cold_ms += elapsed_ms(started);
        started = Clock::now();
        benchmark::DoNotOptimize(scan_graphics_folder(world.folder()));
        warm_ms += elapsed_ms(started);
    }
    auto const n = static_cast<double>(state.iterations());
    state.counters["cold_ms"] = cold_ms / n;
    state.counters["warm_ms"] = warm_ms / n;
    state.counters["warm_percent_of_cold"] = 100.0 * warm_ms / cold_ms;
}
BENCHMARK(BM_GraphicsScanColdAndWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NoChangeSyncCycleWithGraphics(benchmark::State& state) {
    World world;
    world.watch();
    auto const services = world.services();
    world.service.clear_requests();
    std::size_t cycles = 0;
    std::size_t failures = 0;
    for (auto _ : state) {
        if (!run_sync_cycle(services, SyncTrigger::Auto, [](SyncEvent const&) {})) ++failures;
        ++cycles;
    }
    std::map<std::string, std::size_t> by_route;
    for (auto const& request : world.service.requests()) ++by_route[request.method + " " + request.path];
    for (auto const& [route, count] : by_route)
        state.counters[route] = static_cast<double>(count) / static_cast<double>(cycles);
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_NoChangeSyncCycleWithGraphics)->Unit(benchmark::kMillisecond)->Iterations(5);


// The first sync of a library of 5,000 SVG files of 2 to 200 KB into an empty graphics folder,
// against a plain client that fetches, hashes and flushes the same graphics from the same test
// service, side by side in each iteration (in turns, which one goes first), each into an empty
// folder; the ratio is the median of each iteration's own.

// 2 to 200 KB, spread evenly on a log scale (about 216 MB in all).
std::size_t graphic_size(int i) {
    auto const step = static_cast<double>((i * 7'919) % 1'000) / 1'000.0;
    return static_cast<std::size_t>(2'000.0 * std::pow(100.0, step));
}

void sync_folder(fs::path const& folder) {
    int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// What a plain client must do at least: the listing pages, then each graphic over one connection
// (libcurl, one handle), hashed, written into its collection's folder under its name and
// fsynced, each folder fsynced once. No checks against the listing, no state, no staged names.
class PlainGraphicsClient {
public:
    PlainGraphicsClient(std::string base_url, fs::path folder) : base_(std::move(base_url)), folder_(std::move(folder)) {
        curl_ = curl_easy_init();
        headers_ = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &PlainGraphicsClient::take);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    }
    ~PlainGraphicsClient() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    PlainGraphicsClient(PlainGraphicsClient const&) = delete;
    PlainGraphicsClient& operator=(PlainGraphicsClient const&) = delete;

    // The number of graphics written.
    std::size_t first_sync() {
        struct Listed {
            std::string id, name, collection;
        };
        std::vector<Listed> listed;
        std::string query = "?pageSize=500";
        for (;;) {
            if (!get(base_ + "/api/sync/v1/graphics" + query)) return 0;
            auto const page = nlohmann::json::parse(body_);
            for (auto const& graphic : page.at("graphics"))
                listed.push_back({graphic.at("id").get<std::string>(), graphic.at("name").get<std::string>(),
                                  graphic.at("collection").get<std::string>()});
            if (page.at("nextCursor").is_null()) break;
            auto const snapshot = page.at("snapshot").get<std::string>();
            char* escaped = curl_easy_escape(curl_, snapshot.c_str(), static_cast<int>(snapshot.size()));
            query = "?pageSize=500&after=" + page.at("nextCursor").get<std::string>() + "&snapshot=" + escaped;
            curl_free(escaped);
        }
        std::set<fs::path> folders;
        std::size_t written = 0;
        for (auto const& graphic : listed) {
            if (!get(base_ + "/api/sync/v1/graphics/" + graphic.id)) continue;
            benchmark::DoNotOptimize(sha256_hex(body_));
            auto const folder = folder_ / graphic.collection;
            if (folders.insert(folder).second) fs::create_directories(folder);
            int const fd = ::open((folder / (graphic.name + ".svg")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            bool const ok = ::write(fd, body_.data(), body_.size()) == static_cast<ssize_t>(body_.size()) && ::fsync(fd) == 0;
            ::close(fd);
            if (ok) ++written;
        }
        for (auto const& folder : folders) sync_folder(folder);
        sync_folder(folder_);
        return written;
    }

private:
    static std::size_t take(char* data, std::size_t size, std::size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    }
    bool get(std::string const& url) {
        body_.clear();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        long status = 0;
        return curl_easy_perform(curl_) == CURLE_OK &&
               curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }

    std::string base_;
    fs::path folder_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

struct FirstSyncWorld {
    test::TempDir dir;
    test::ScopedEnv data{"ZVN_DESKTOP_DATA_DIR", (dir.path() / "data").string()};
    test::ScopedEnv graphics{"ZVN_GRAPHICS_DIR", (dir.path() / "Zelvane").string()};
    test::TestService service;
    test::GraphicsService library{service};
    Uuid const device = new_uuid_v4();
    std::uint64_t total_bytes = 0;

    FirstSyncWorld() {
        for (int i = 0; i < GraphicCount; ++i) {
            auto bytes = svg(i, graphic_size(i));
            total_bytes += bytes.size();
            library.add("Graphic " + std::to_string(i), "Set " + std::to_string(i % Collections), std::move(bytes));
        }
    }

    [[nodiscard]] fs::path folder() const { return dir.path() / "Zelvane"; }
    [[nodiscard]] fs::path plain_folder() const { return dir.path() / "plain"; }

    void empty_folders() {
        fs::remove_all(folder());
        fs::remove_all(plain_folder());
        fs::remove(dir.path() / "data" / "graphics-state.json");
        forget_loaded_graphics_state();
        fs::create_directories(plain_folder());
        ::sync();  // the deletions are not paid for by the next side
    }

    bool first_sync() {
        auto client = api_client_new(service.base_url(), std::string("bench-token"), SyncRunTimeouts);
        if (!client) return false;
        GraphicsSyncDeps const deps{system_clock(), [](std::chrono::nanoseconds) {}, posix_file_ops()};
        auto const outcome =
            sync_graphics_library(*client, device, {}, RunOrigin::Automatic,
                                  [](std::string_view, std::uint64_t, std::uint64_t) {}, deps);
        return outcome && outcome->report.downloaded == GraphicCount;
    }
};

void BM_GraphicsFirstSyncAgainstPlainClient(benchmark::State& state) {
    FirstSyncWorld world;
    bench::SideBySide sides;
    bench::PeakGrowth program_memory;
    bench::PeakGrowth plain_memory;
    std::size_t failures = 0;
    for (auto _ : state) {
        sides.run(
            [&] {
                world.empty_folders();
                auto const peak = program_memory.start();
                auto const started = Clock::now();
                auto const cpu = bench::process_cpu_ms();
                if (!world.first_sync()) ++failures;
                bench::Measured const measured{bench::elapsed_ms(started), bench::process_cpu_ms() - cpu};
                program_memory.stop(peak);
                return measured;
            },
            [&] {
                world.empty_folders();
                PlainGraphicsClient client{world.service.base_url(), world.plain_folder()};
                auto const peak = plain_memory.start();
                auto const started = Clock::now();
                auto const cpu = bench::process_cpu_ms();
                if (client.first_sync() != GraphicCount) ++failures;
                bench::Measured const measured{bench::elapsed_ms(started), bench::process_cpu_ms() - cpu};
                plain_memory.stop(peak);
                return measured;
            });
    }
    world.empty_folders();
    sides.report(state, "program", "plain_client");
    program_memory.report(state, "program");
    plain_memory.report(state, "plain_client");
    state.counters["MB"] = static_cast<double>(world.total_bytes) / 1e6;
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_GraphicsFirstSyncAgainstPlainClient)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

}  // namespace
}  // namespace zvn
