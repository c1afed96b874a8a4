#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "config/config_store.h"
#include "platform/device_credentials.h"
#include "support/fake_credential_store.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_service.h"

namespace zvn::test {

// This computer for one test: a real data folder whose config.json points at a TestService on
// 127.0.0.1, the credential store in memory and a clock that moves only when told.
class ComputerFixture : public testing::Test {
protected:
    void SetUp() override {
        auto pointed = update_config([&](AppConfig& config) {
            config.serverUrl = service_.base_url();
            config.deviceName = "Workshop PC";
        });
        ASSERT_TRUE(pointed) << pointed.error();
    }

    [[nodiscard]] AppConfig config() const {
        auto read = read_config();
        EXPECT_TRUE(read) << read.error();
        return read.value_or(AppConfig{});
    }
    [[nodiscard]] std::string config_text() const {
        std::ifstream in(data_.path() / "config.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A computer paired earlier: its device id in config.json, its credential in the store.
    void pair(Uuid const& device_id, std::string const& token) {
        ASSERT_TRUE(update_config([&](AppConfig& config) { config.deviceId = device_id; }));
        ASSERT_TRUE(credentials_.save_device_token(token));
    }

    static Uuid uuid(std::string_view text) { return parse_uuid(text).value(); }

    TempDir data_;
    ScopedEnv data_env_{"ZVN_DESKTOP_DATA_DIR", data_.path().string()};
    TestService service_;
    FakeCredentialStore store_;
    DeviceCredentials credentials_{store_};
    ManualClock clock_;
};

}  // namespace zvn::test
