// The first sync of a large online catalog: every font downloaded from the test service on
// 127.0.0.1, checked, written (with fsync), recorded in managed-fonts.json and registered. The
// same sync with the real fontconfig registry and with a registry that does nothing shows what
// registering costs; 500 and 1,000 fonts show whether that cost grows with the run. Beside it, the
// same first sync against a plain client: the least any client must do for the same fonts.
//
// Run from a release build: build/bench/bench/zvn_bench --benchmark_filter=FirstFontSync

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
#include "support/fake_font_registry.h"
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
                                 : std::unique_ptr<FontRegistry>(new test::SilentFontRegistry)),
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

// What a plain client of the service must do at least for a first sync: the catalog pages, then
// for each font its download address and its bytes, over one connection (libcurl, one handle),
// each written straight into the font folder under the catalog's name and fsynced, the folder
// fsynced once, and fontconfig told once at the end. No checks, no records, no staged names.
class PlainClient {
public:
    PlainClient(std::string base_url, fs::path folder) : base_(std::move(base_url)), folder_(std::move(folder)) {
        curl_ = curl_easy_init();
        headers_ = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &PlainClient::take);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    }
    ~PlainClient() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    PlainClient(PlainClient const&) = delete;
    PlainClient& operator=(PlainClient const&) = delete;

    // The number of fonts written.
    std::size_t first_sync() {
        std::vector<std::pair<std::string, std::string>> fonts;  // id, file name
        std::string query = "?pageSize=500";
        for (;;) {
            if (!get(base_ + "/api/sync/v1/fonts" + query, true)) return 0;
            auto const page = nlohmann::json::parse(body_);
            for (auto const& font : page.at("fonts"))
                fonts.emplace_back(font.at("id").get<std::string>(), font.at("fileName").get<std::string>());
            if (page.at("nextCursor").is_null()) break;
            query = "?pageSize=500&after=" + page.at("nextCursor").get<std::string>();
        }
        std::size_t written = 0;
        for (auto const& [id, name] : fonts) {
            if (!get(base_ + "/api/sync/v1/fonts/" + id + "/download", true)) continue;
            auto const address = nlohmann::json::parse(body_).at("downloadUrl").get<std::string>();
            if (!get(address, false)) continue;
            int const fd = ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            bool const ok = ::write(fd, body_.data(), body_.size()) == static_cast<ssize_t>(body_.size()) && ::fsync(fd) == 0;
            ::close(fd);
            if (ok) ++written;
        }
        int const dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
        (void)refresh_fontconfig_cache(folder_);
        return written;
    }

private:
    static std::size_t take(char* data, std::size_t size, std::size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    }
    bool get(std::string const& url, bool with_token) {
        body_.clear();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, with_token ? headers_ : nullptr);
        long status = 0;
        return curl_easy_perform(curl_) == CURLE_OK && curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
    }

    std::string base_;
    fs::path folder_;
    CURL* curl_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

// The program's first sync (fontconfig registry) and the plain client's, side by side in each
// iteration, in turns which goes first, each into fresh folders; the ratio is the median of the
// iterations' own. The desktop's font list is rebuilt after either on a thread of its own: the
// wait for it is outside both times.
void FirstFontSyncAgainstPlainClient(benchmark::State& state) {
    static FontconfigSandbox const fontconfig;
    auto const fonts = static_cast<std::size_t>(state.range(0));
    auto& service = catalog_service(fonts);
    std::size_t failures = 0;
    bench::SideBySide sides;
    for (auto _ : state) {
        sides.run(
            [&] {
                auto world = std::make_unique<World>(service, true);
                auto const started = std::chrono::steady_clock::now();
                auto const cpu = bench::process_cpu_ms();
                auto const outcome = run_sync_cycle(world->services, SyncTrigger::Manual, [](SyncEvent const&) {});
                bench::Measured const measured{bench::elapsed_ms(started), bench::process_cpu_ms() - cpu};
                if (!outcome || outcome->installed != fonts) ++failures;
                if (!wait_for_fontconfig_refreshes()) ++failures;
                return measured;
            },
            [&] {
                test::TempDir dir;
                fs::create_directories(dir.path() / "fonts");
                PlainClient client{service.base_url(), dir.path() / "fonts"};
                auto const started = std::chrono::steady_clock::now();
                auto const cpu = bench::process_cpu_ms();
                if (client.first_sync() != fonts) ++failures;
                bench::Measured const measured{bench::elapsed_ms(started), bench::process_cpu_ms() - cpu};
                if (!wait_for_fontconfig_refreshes()) ++failures;
                return measured;
            });
    }
    sides.report(state, "program", "plain_client");
    state.counters["failures"] = static_cast<double>(failures);
}

void FirstFontSyncFontconfig(benchmark::State& state) { first_sync(state, true); }
void FirstFontSyncNoRegistry(benchmark::State& state) { first_sync(state, false); }
BENCHMARK(FirstFontSyncFontconfig)->Arg(500)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstFontSyncNoRegistry)->Arg(500)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstFontSyncAgainstPlainClient)->Arg(1000)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zvn
