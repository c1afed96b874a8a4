// The first sync of a large online catalog: every font downloaded from the test service on
// 127.0.0.1, checked, written (with fsync), recorded in managed-fonts.json and registered. The
// same sync with the real fontconfig registry and with a registry that does nothing shows what
// registering costs; 500 and 1,000 fonts show whether that cost grows with the run.
//
// Run from a release build: build/bench/bench/zvn_bench --benchmark_filter=FirstFontSync

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/random.h"
#include "bench_fonts.h"
#include "config/config_store.h"
#include "fonts/managed_font_files.h"
#include "platform/device_credentials.h"
#include "platform/file_ops.h"
#include "platform/font_dirs.h"
#include "platform/font_registry.h"
#include "support/fake_app_handle.h"
#include "support/fake_credential_store.h"
#include "support/font_fixtures.h"
#include "support/font_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"
#include "sync/sync_cycle.h"
#include "sync/sync_scheduler.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

class NoRegistry final : public FontRegistry {
public:
    std::expected<void, std::string> register_font(fs::path const&, std::string_view) override { return {}; }
    std::expected<void, std::string> unregister_font(fs::path const&) override { return {}; }
    std::expected<void, std::string> announce_changes() override { return {}; }
};

// One catalog per size, shared by the runs with either registry.
test::TestService& catalog_service(std::size_t fonts) {
    struct Catalog {
        test::TestService service;
        test::FontService catalog{service};
    };
    static std::map<std::size_t, std::unique_ptr<Catalog>> catalogs;
    auto& entry = catalogs[fonts];
    if (!entry) {
        entry = std::make_unique<Catalog>();
        entry->service.on("POST", "/api/sync/v1/devices/check-in", test::Reply::empty(204));
        for (std::size_t i = 0; i < fonts; ++i) (void)entry->catalog.add("Font " + std::to_string(i) + ".ttf", bench::font_bytes(i));
    }
    return entry->service;
}

// The system's font configuration with a cache folder of the benchmark's own, so that the
// rebuilt caches land there and not in the system's or the user's cache (/var/cache/fontconfig
// is writable for root). Stays the same for the whole process, as a user's configuration does.
struct FontconfigSandbox {
    test::TempDir dir;
    test::ScopedEnv file{"FONTCONFIG_FILE", (dir.path() / "fonts.conf").string()};
    FontconfigSandbox() {
        test::write_bytes(dir.path() / "fonts.conf", "<fontconfig><include ignore_missing=\"yes\">/etc/fonts/conf.d</include>"
                                                     "<cachedir>" + (dir.path() / "cache").string() +
                                                         "</cachedir></fontconfig>");
    }
};

// Everything one first sync runs in: fresh data and font folders, a paired computer, and the
// registry under test.
struct World {
    test::TempDir dir;
    test::ScopedEnv data{"ZVN_DESKTOP_DATA_DIR", (dir.path() / "data").string()};
    test::ScopedEnv fonts{"ZVN_USER_FONT_DIR", (dir.path() / "fonts").string()};
    test::FakeCredentialStore store;
    DeviceCredentials credentials{store};
    SyncScheduler scheduler{system_clock(), condition_variable_wait()};
    std::unique_ptr<FontRegistry> registry;
    FontInstallContext context;
    SyncServices services;

    World(test::TestService& service, bool real_registry)
        : registry(real_registry ? make_fontconfig_registry(dir.path() / "fonts")
                                 : std::unique_ptr<FontRegistry>(new NoRegistry)),
          context{dir.path() / "fonts", {}, *registry, posix_file_ops()},
          services{std::make_shared<test::FakeAppHandle>(), credentials, system_clock(), scheduler, system_random()} {
        (void)credentials.save_device_token("bench-token");
        (void)update_config([&](AppConfig& config) {
            config.deviceId = new_uuid_v4();
            config.serverUrl = service.base_url();
            config.syncGraphics = false;
            config.syncProjects = false;
        });
        services.engines.font_context = [this] {
            return std::expected<std::shared_ptr<FontInstallContext const>, std::string>(
                std::shared_ptr<FontInstallContext const>(std::shared_ptr<void>(), &context));
        };
    }
};

void first_sync(benchmark::State& state, bool real_registry) {
    static FontconfigSandbox const fontconfig;
    auto const fonts = static_cast<std::size_t>(state.range(0));
    auto& service = catalog_service(fonts);
    std::size_t failures = 0;
    std::chrono::steady_clock::duration font_list_wait{};
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>(service, real_registry);
        state.ResumeTiming();

        auto const outcome = run_sync_cycle(world->services, SyncTrigger::Manual, [](SyncEvent const&) {});
        if (!outcome || outcome->installed != fonts) ++failures;

        state.PauseTiming();
        // The desktop's font list is rebuilt after the sync, on a thread of its own: how much
        // later it is ready is reported beside the sync's time.
        auto const synced = std::chrono::steady_clock::now();
        if (!wait_for_fontconfig_refreshes()) ++failures;
        font_list_wait += std::chrono::steady_clock::now() - synced;
        world.reset();
        state.ResumeTiming();
    }
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["font_list_ready_ms_after"] =
        std::chrono::duration<double, std::milli>(font_list_wait).count() / static_cast<double>(state.iterations());
}

void FirstFontSyncFontconfig(benchmark::State& state) { first_sync(state, true); }
void FirstFontSyncNoRegistry(benchmark::State& state) { first_sync(state, false); }
BENCHMARK(FirstFontSyncFontconfig)->Arg(500)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstFontSyncNoRegistry)->Arg(500)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zvn
