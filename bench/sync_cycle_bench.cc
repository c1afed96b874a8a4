// A sync cycle that finds nothing to do, against the test service on 127.0.0.1: what one
// automatic sync costs when the computer is already in line with the service, with an empty user
// font folder and with 5,000 of the user's own fonts in it (described before the first cycle, as
// a running program has them), without graphics and with a graphics folder of 5,000 SVG files in
// line with a library of the same graphics. The file-watcher thread runs as in the program (real inotify over
// the watched folders, feeding the folder journal, its barrier folder in the runtime folder), so
// an automatic cycle reuses the last walk of the unchanged font folder. Reported per cycle: the
// requests sent (the graphics and project listings while those features are on and offered, and
// the check-in), the walks of the font folder, the writes of config.json, and whether the
// program's own writes would wake the file watcher into another sync.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "base/random.h"
#include "bench_fonts.h"
#include "config/config_store.h"
#include "fonts/font_scan.h"
#include "graphics/graphics_scan.h"
#include "platform/device_credentials.h"
#include "platform/folder_journal.h"
#include "support/fake_app_handle.h"
#include "support/fake_credential_store.h"
#include "support/graphics_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"
#include "support/watcher_thread.h"
#include "sync/adapter_registry.h"
#include "sync/file_watcher_thread.h"
#include "sync/sync_cycle.h"
#include "sync/sync_scheduler.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

fs::file_time_type modified(fs::path const& path) {
    std::error_code error;
    return fs::last_write_time(path, error);
}

// A graphics folder of `count` small SVG files in 50 collections, and the same graphics in the
// library; saved an hour ago, as a user's files are.
void add_graphics(test::GraphicsService& library, fs::path const& folder, std::int64_t count) {
    auto const old = fs::file_time_type::clock::now() - std::chrono::hours{1};
    for (std::int64_t i = 0; i < count; ++i) {
        auto const collection = "Set " + std::to_string(i % 50);
        auto const name = "Graphic " + std::to_string(i);
        auto const bytes = "<svg xmlns=\"http://www.w3.org/2000/svg\"><!-- " + std::to_string(i) +
                           " --><path d=\"M0 0L10 10 20 0Z\"/></svg>";
        library.add(name, collection, bytes);
        auto const path = folder / collection / (name + ".svg");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        fs::last_write_time(path, old);
    }
}

// state.range(0): the user's own fonts; state.range(1): the graphics.
void BM_NoChangeSyncCycle(benchmark::State& state) {
    test::TempDir dir;
    test::ScopedEnv data("ZVN_DESKTOP_DATA_DIR", (dir.path() / "data").string());
    auto const user_fonts = static_cast<std::size_t>(state.range(0));
    auto const font_dir = user_fonts == 0 ? dir.path() / "fonts" : bench::font_folder(user_fonts);
    test::ScopedEnv fonts("ZVN_USER_FONT_DIR", font_dir.string());
    test::ScopedEnv graphics("ZVN_GRAPHICS_DIR", (dir.path() / "Zelvane").string());
    test::ScopedEnv projects("ZVN_PROJECTS_DIR", (dir.path() / "Zelvane Projects").string());
    fs::create_directories(dir.path() / "fonts");
    fs::create_directories(dir.path() / "Zelvane");

    test::TestService service;
    service.on("POST", "/api/sync/v1/devices/check-in", test::Reply::empty(204));
    service.on("GET", "/api/sync/v1/fonts",
               test::Reply::json(200, R"({"fonts":[],"entitlements":{"tier":"free","maxFonts":100,)"
                                      R"("maxDesktopDevices":2,"maxFontFileBytes":10485760,"storageMB":100},)"
                                      R"("snapshot":"s1","nextCursor":null,"complete":true})"));
    test::GraphicsService library{service};
    add_graphics(library, dir.path() / "Zelvane", state.range(1));
    test::FakeCredentialStore store;
    DeviceCredentials credentials{store};
    (void)credentials.save_device_token("bench-token");
    (void)update_config([&](AppConfig& config) {
        config.deviceId = new_uuid_v4();
        config.serverUrl = service.base_url();
    });
    SyncScheduler scheduler{system_clock(), condition_variable_wait()};
    SyncServices services{std::make_shared<test::FakeAppHandle>(), credentials, system_clock(), scheduler,
                          system_random()};
    auto const config_file = dir.path() / "data" / "config.json";
    auto const barrier_folder = default_barrier_folder();
    test::WatcherThread watcher_thread{services, barrier_folder ? *barrier_folder : dir.path() / "barrier"};
    if (!watcher_thread.ready()) {
        state.SkipWithError("the file watcher did not start");
        return;
    }
    // A second watcher's view: every notification of the watched folders during the cycles.
    auto watcher = make_inotify_file_watcher();
    if (!watcher) {
        state.SkipWithError(watcher.error().c_str());
        return;
    }
    for (auto const* adapter : all_adapters())
        for (auto const& root : adapter->watch_roots()) (void)(*watcher)->watch_recursive(root);
    // What the watcher would make of the cycles' own writes in the watched folders.
    auto const wakeups = [&] {
        std::size_t count = 0;
        for (;;) {
            auto message = (*watcher)->next(std::chrono::milliseconds{1});
            auto const* note = std::get_if<WatchNotification>(&message);
            if (!note) return count;
            auto const batch =
                classify_watch_paths(note->paths, all_adapters(), system_clock().now_monotonic(), note->rescan);
            if (!batch.empty()) ++count;
        }
    };
    // Describes the fonts and adopts the graphics.
    (void)run_sync_cycle(services, SyncTrigger::Auto, [](SyncEvent const&) {});
    // A running program's next cycle comes minutes after the last: the graphics state is then
    // older than the margin within which a file's times cannot tell a change apart.
    if (state.range(1) > 0) std::this_thread::sleep_for(std::chrono::milliseconds{2'100});
    (void)run_sync_cycle(services, SyncTrigger::Auto, [](SyncEvent const&) {});
    (void)wakeups();
    service.clear_requests();

    std::size_t cycles = 0;
    std::size_t config_writes = 0;
    std::size_t failures = 0;
    std::size_t watcher_wakeups = 0;
    double process_cpu = 0;
    auto const walks = font_folder_walks();
    auto const graphics_walks = graphics_folder_walks();
    // Which requests a cycle makes, so that an extra one shows by name.
    std::map<std::string, std::size_t> by_route;
    for (auto _ : state) {
        auto const before = modified(config_file);
        auto const cpu_before = bench::process_cpu_ms();
        auto const outcome = run_sync_cycle(services, SyncTrigger::Auto, [](SyncEvent const&) {});
        process_cpu += bench::process_cpu_ms() - cpu_before;
        if (!outcome) ++failures;
        if (modified(config_file) != before) ++config_writes;
        ++cycles;
        state.PauseTiming();
        watcher_wakeups += wakeups();
        // Counted and let go at once: thousands of kept 300 KB check-ins would be the test
        // service's cost (memory never reused), not the program's.
        for (auto const& request : service.requests()) ++by_route[request.method + " " + request.path];
        service.clear_requests();
        state.ResumeTiming();
    }
    auto const per_cycle = [&](std::size_t count) {
        return benchmark::Counter(static_cast<double>(count) / static_cast<double>(cycles));
    };
    std::size_t requests = 0;
    for (auto const& [route, count] : by_route) requests += count;
    state.counters["requests"] = per_cycle(requests);
    // Every thread's: the pool's metadata reads and the test service's side of the requests too.
    state.counters["process_cpu_ms"] = benchmark::Counter(process_cpu / static_cast<double>(cycles));
    for (auto const& [route, count] : by_route) state.counters[route] = per_cycle(count);
    state.counters["config_writes"] = per_cycle(config_writes);
    state.counters["font_folder_walks"] = per_cycle(font_folder_walks() - walks);
    state.counters["graphics_folder_walks"] = per_cycle(graphics_folder_walks() - graphics_walks);
    state.counters["failures"] = per_cycle(failures);
    state.counters["watcher_wakeups"] = per_cycle(watcher_wakeups);
}
BENCHMARK(BM_NoChangeSyncCycle)
    ->Args({0, 0})
    ->Args({5000, 0})
    ->Args({5000, 5000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zvn

