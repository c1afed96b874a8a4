#pragma once

// The world a sync test runs in: real temporary data, font, graphics and projects folders (through
// the ZVN_* overrides), a real HTTP test service, an in-memory credential store, a ManualClock,
// a scheduler that waits by moving that clock, and a recording application handle. Managed fonts
// are installed into the temporary font folder through a recording font registry and a file layer
// whose in-use check the test controls; the "system" font folder is a temporary one too; the
// graphics sync writes through a file layer of its own; and the worker's sleeps move the clock.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/uuid.h"
#include "config/config_store.h"
#include "fonts/managed_font_files.h"
#include "graphics/graphics_library.h"
#include "platform/device_credentials.h"
#include "support/fake_app_handle.h"
#include "support/fake_credential_store.h"
#include "support/fake_file_ops.h"
#include "support/fake_font_registry.h"
#include "support/fake_random.h"
#include "support/manual_clock.h"
#include "support/manual_wait.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"
#include "sync/sync_scheduler.h"
#include "sync/sync_services.h"

namespace zvn::test {

class SyncFixture : public ::testing::Test {
protected:
    SyncFixture()
        : data_env_("ZVN_DESKTOP_DATA_DIR", (dir_.path() / "data").string()),
          fonts_env_("ZVN_USER_FONT_DIR", (dir_.path() / "fonts").string()),
          graphics_env_("ZVN_GRAPHICS_DIR", (dir_.path() / "Zelvane").string()),
          projects_env_("ZVN_PROJECTS_DIR", (dir_.path() / "Zelvane Projects").string()) {
        engines.sleep = [this](std::chrono::nanoseconds wait) {
            sleeps.push_back(wait);
            clock.advance(wait);
        };
        engines.graphics = graphics_library_engine(GraphicsSyncDeps{clock, engines.sleep, graphics_files});
        engines.font_context = [this] {
            return std::expected<std::shared_ptr<FontInstallContext const>, std::string>(
                std::make_shared<FontInstallContext const>(FontInstallContext{
                    folder("fonts"), {folder("system fonts")}, font_registry, font_files}));
        };
    }

    // Pairs this computer with the test service: a device id in config.json and a stored credential.
    void pair(std::string const& token = "device-token-1") {
        ASSERT_TRUE(credentials.save_device_token(token).has_value());
        auto const saved = update_config([&](AppConfig& config) {
            config.deviceId = device_id;
            config.serverUrl = service.base_url();
        });
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    AppConfig config() {
        auto loaded = read_config();
        EXPECT_TRUE(loaded.has_value()) << loaded.error();
        return loaded.value_or(AppConfig{});
    }

    template <class Change>
    void change_config(Change&& change) {
        auto const saved = update_config(std::forward<Change>(change));
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    SyncServices services() {
        return SyncServices{.app = app, .credentials = credentials, .clock = clock, .scheduler = scheduler,
                            .random = random, .engines = engines, .roots_look = roots_look};
    }

    std::filesystem::path folder(char const* name) const { return dir_.path() / name; }

private:
    TempDir dir_;
    ScopedEnv data_env_;
    ScopedEnv fonts_env_;
    ScopedEnv graphics_env_;
    ScopedEnv projects_env_;

protected:
    Uuid const device_id = *parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
    TestService service;
    FakeCredentialStore store;
    DeviceCredentials credentials{store};
    ManualClock clock;
    ManualWait wait{clock};
    SyncScheduler scheduler{clock, wait};
    FakeRandom random;
    std::shared_ptr<FakeAppHandle> app = std::make_shared<FakeAppHandle>();
    FakeFontRegistry font_registry;
    FakeFileOps font_files;
    FakeFileOps graphics_files;
    std::vector<std::chrono::nanoseconds> sleeps;  // every sleep of the worker, in order
    SyncEngines engines = default_sync_engines();
    std::shared_ptr<WatchRootsLook> roots_look = std::make_shared<WatchRootsLook>();
};

}  // namespace zvn::test
