// The first sync of a Graphics Library of 5,000 SVG files of 2 to 200 KB into an empty graphics
// folder, against a plain client that fetches, hashes and flushes the same graphics from the same
// test service on 127.0.0.1. Both run side by side in each iteration (in turns, which one goes
// first), each into an empty folder; the ratio is the median of each iteration's own.
//
// Run from a release build: build/bench/bench/zvn_bench --benchmark_filter=GraphicsFirstSync

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "bench_fonts.h"
#include "bench_memory.h"
#include "client/api_client.h"
#include "graphics/graphics_library.h"
#include "graphics/graphics_state.h"
#include "support/graphics_service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Also the count that both sides must reach; a run that ends with fewer is counted as a failure.
constexpr int Graphics = 5'000;
constexpr int Collections = 50;

// 2 to 200 KB, spread evenly on a log scale (about 216 MB in all).
std::size_t graphic_size(int i) {
    // 7,919 shares no factor with 1,000, so any 1,000 consecutive indices take each step from 0 to
    // 0.999 once, in scattered order, and 5,000 graphics use each size five times. Index 500 gives
    // step 0.5 and 2,000 * 10 = 20,000 bytes. The largest product, 4,999 * 7,919, still fits in an
    // int.
    auto const step = static_cast<double>((i * 7'919) % 1'000) / 1'000.0;
    return static_cast<std::size_t>(2'000.0 * std::pow(100.0, step));
}

// The index in the leading comment makes each file's bytes distinct, even for equal sizes. Whole
// path elements of 28 bytes are appended until the size is reached, so the result, with its
// closing tag, is 6 to 33 bytes longer than asked.
std::string svg_of(int i, std::size_t size) {
    std::string body = "<svg xmlns=\"http://www.w3.org/2000/svg\"><!-- " + std::to_string(i) + " -->";
    body.reserve(size + 64);
    while (body.size() < size) body += "<path d=\"M0 0L10 10 20 0Z\"/>";
    return body + "</svg>";
}

// Flushes a directory's entries: fsync on a file does not by itself guarantee that its name in the
// folder is on disk.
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
    // These options stay set on the handle from one transfer to the next, so a request changes
    // only the URL. libcurl keeps pointers to the header list and to body_, so both must outlive
    // the transfers.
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
    // A copy would share the curl handle and header list and free them twice, and its handle would
    // still write into the first object's body_.
    PlainGraphicsClient(PlainGraphicsClient const&) = delete;
    PlainGraphicsClient& operator=(PlainGraphicsClient const&) = delete;

    // The number of graphics written.
    std::size_t first_sync() {
        struct Listed {
            std::string id, name, collection;
        };
        std::vector<Listed> listed;
        std::string query = "?pageSize=500";
        // The listing is read to its end before the first download. Each later page passes the
        // cursor and snapshot of the page before it. A page that fails gives 0, which the caller
        // counts as a failure.
        for (;;) {
            if (!get(base_ + "/api/sync/v1/graphics" + query)) return 0;
            auto const page = nlohmann::json::parse(body_);
            for (auto const& graphic : page.at("graphics"))
                listed.push_back({graphic.at("id").get<std::string>(), graphic.at("name").get<std::string>(),
                                  graphic.at("collection").get<std::string>()});
            if (page.at("nextCursor").is_null()) break;
            query = "?pageSize=500&after=" + page.at("nextCursor").get<std::string>() +
                    "&snapshot=" + page.at("snapshot").get<std::string>();
        }
        std::set<fs::path> folders;
        std::size_t written = 0;
        for (auto const& graphic : listed) {
            // A graphic that can't be fetched or opened is skipped and not counted, so the
            // returned number falls short of the listing.
            if (!get(base_ + "/api/sync/v1/graphics/" + graphic.id)) continue;
            // The digest is used nowhere else; this keeps the compiler from dropping the hashing
            // work that the comparison is meant to include.
            benchmark::DoNotOptimize(sha256_hex(body_));
            auto const folder = folder_ / graphic.collection;
            // The insertion succeeds only for a collection's first graphic, so 5,000 graphics in
            // 50 collections create folders 50 times, not 5,000.
            if (folders.insert(folder).second) fs::create_directories(folder);
            int const fd = ::open((folder / (graphic.name + ".svg")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            // A short write counts as a failure, and fsync runs only after a full write.
            bool const ok = ::write(fd, body_.data(), body_.size()) == static_cast<ssize_t>(body_.size()) && ::fsync(fd) == 0;
            ::close(fd);
            if (ok) ++written;
        }
        for (auto const& folder : folders) sync_folder(folder);
        // The collection folders are themselves entries of this one, so it needs its own flush.
        sync_folder(folder_);
        return written;
    }

private:
    // libcurl may deliver one body in several pieces, hence the append; returning a different byte
    // count would abort the transfer.
    static std::size_t take(char* data, std::size_t size, std::size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    }
    // Clears the last body first, since the callback only appends. The status is checked
    // separately because libcurl by default reports success for a completed HTTP error response.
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

// One service and one set of graphics serve all iterations; only the folders and state are reset
// between sides. The member order matters: both environment values are built from dir, and library
// is built on service.
struct World {
    test::TempDir dir;
    test::ScopedEnv data{"ZVN_DESKTOP_DATA_DIR", (dir.path() / "data").string()};
    test::ScopedEnv graphics{"ZVN_GRAPHICS_DIR", (dir.path() / "Zelvane").string()};
    test::TestService service;
    test::GraphicsService library{service};
    Uuid const device = new_uuid_v4();
    std::uint64_t total_bytes = 0;

    World() {
        for (int i = 0; i < Graphics; ++i) {
            auto bytes = svg_of(i, graphic_size(i));
            // The size is added before the bytes are moved away on the next line.
            total_bytes += bytes.size();
            library.add("Graphic " + std::to_string(i), "Set " + std::to_string(i % Collections), std::move(bytes));
        }
    }

    [[nodiscard]] fs::path folder() const { return dir.path() / "Zelvane"; }
    [[nodiscard]] fs::path plain_folder() const { return dir.path() / "plain"; }

    // Runs before either side, so each starts with nothing on disk. The state file and the state
    // held in memory are both dropped, or a later sync could start from the earlier one's records.
    // Only the plain client's folder is made again here.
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
        // The wait callback returns at once, so a pause requested through it adds no time to the
        // measurement.
        GraphicsSyncDeps const deps{system_clock(), [](std::chrono::nanoseconds) {}, posix_file_ops()};
        auto const outcome =
            sync_graphics_library(*client, device, {}, [](std::string_view, std::uint64_t, std::uint64_t) {}, deps);
        // A sync that succeeds but downloads fewer than all graphics also counts as failed.
        return outcome && outcome->report.downloaded == Graphics;
    }
};

void BM_GraphicsFirstSyncAgainstPlainClient(benchmark::State& state) {
    World world;
    bench::SideBySide sides;
    bench::PeakGrowth program_memory;
    bench::PeakGrowth plain_memory;
    std::size_t failures = 0;
    for (auto _ : state) {
        sides.run(
            [&] {
                // Clearing the folders and resetting the memory mark come before the clocks start,
                // and the peak is read after the figures are taken, so neither is in the side's
                // time.
                world.empty_folders();
                auto const peak = program_memory.start();
                auto const started = Clock::now();
                auto const cpu = bench::process_cpu_ms();
                // A failed run still contributes its time, so the figures describe complete syncs
                // only when the failures counter is 0.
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
                if (client.first_sync() != Graphics) ++failures;
                bench::Measured const measured{bench::elapsed_ms(started), bench::process_cpu_ms() - cpu};
                plain_memory.stop(peak);
                return measured;
            });
    }
    world.empty_folders();
    sides.report(state, "program", "plain_client");
    program_memory.report(state, "program");
    plain_memory.report(state, "plain_client");
    // Decimal megabytes of the generated files, whereas the memory counters divide kB by 1024.
    state.counters["MB"] = static_cast<double>(world.total_bytes) / 1e6;
    state.counters["failures"] = static_cast<double>(failures);
}
// Six iterations let each side go first three times. The benchmark's own time spans both sides and
// the clearing of folders; the time of one side is in its counters.
BENCHMARK(BM_GraphicsFirstSyncAgainstPlainClient)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

}  // namespace
}  // namespace zvn
