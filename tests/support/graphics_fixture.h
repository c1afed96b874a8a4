#pragma once

// The world of a graphics run: a real graphics folder and data folder (through the ZVN_* overrides),
// the Graphics Library played by a GraphicsService on a real loopback TestService, a ManualClock
// whose time the worker's sleeps move, and a file layer whose failures the test names.

#include <gtest/gtest.h>

#include <expected>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "graphics/graphics_library.h"
#include "graphics/graphics_state.h"
#include "support/fake_file_ops.h"
#include "support/graphics_service.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"

namespace zvn::test {

// Plain, so that a table of cases can build a fresh world for each row.
class GraphicsWorld {
public:
    GraphicsWorld()
        : data_env_("ZVN_DESKTOP_DATA_DIR", (dir_.path() / "data").string()),
          graphics_env_("ZVN_GRAPHICS_DIR", (dir_.path() / "Zelvane").string()) {}

    // One graphics run, as the sync cycle starts it.
    std::expected<GraphicsOutcome, ServiceError> sync(std::set<Uuid> const& skipped = {},
                                                      RunOrigin origin = RunOrigin::Automatic) {
        auto client = api_client_new(service.base_url(), std::string("device-token"), SyncRunTimeouts);
        EXPECT_TRUE(client.has_value());
        GraphicsSyncDeps const deps{clock, [this](std::chrono::nanoseconds wait) {
                                        sleeps.push_back(wait);
                                        clock.advance(wait);
                                    },
                                    files};
        ProgressReporter const progress = [](std::string_view, std::uint64_t, std::uint64_t) {};
        return sync_graphics_library(*client, device_id, skipped, origin, progress, deps);
    }

    // A run that must succeed.
    GraphicsOutcome synced(std::set<Uuid> const& skipped = {}, RunOrigin origin = RunOrigin::Automatic) {
        auto outcome = sync(skipped, origin);
        EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message);
        return outcome.value_or(GraphicsOutcome{});
    }

    GraphicsState state() {
        auto loaded = load_graphics_state();
        EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
        return loaded.value_or(GraphicsState{});
    }

    [[nodiscard]] std::filesystem::path folder() const { return dir_.path() / "Zelvane"; }
    [[nodiscard]] std::filesystem::path data() const { return dir_.path() / "data"; }
    [[nodiscard]] std::filesystem::path archive() const { return data() / "Removed graphics"; }
    [[nodiscard]] std::filesystem::path root() const { return dir_.path(); }

    void write(std::string const& relative, std::string const& bytes) {
        auto const path = folder() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    [[nodiscard]] std::string read(std::string const& relative) const { return read_path(folder() / relative); }

    static std::string read_path(std::filesystem::path const& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Every file below `where`, as "/"-joined relative paths, sorted.
    static std::vector<std::string> files_in(std::filesystem::path const& where) {
        std::vector<std::string> found;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) found.push_back(std::filesystem::relative(it->path(), where).generic_string());
        std::ranges::sort(found);
        return found;
    }

    // The requests of one method whose path begins with "/api/sync/v1/graphics".
    [[nodiscard]] std::vector<RecordedRequest> graphics_requests(std::string const& method) const {
        std::vector<RecordedRequest> found;
        for (auto& request : service.requests())
            if (request.method == method && request.path.starts_with("/api/sync/v1/graphics")) found.push_back(request);
        return found;
    }

private:
    TempDir dir_;
    ScopedEnv data_env_;
    ScopedEnv graphics_env_;

public:
    Uuid const device_id = *parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
    TestService service;
    GraphicsService library{service};
    ManualClock clock;
    FakeFileOps files;
    std::vector<std::chrono::nanoseconds> sleeps;
};

}  // namespace zvn::test
