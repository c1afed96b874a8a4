/*
 * Points the program's data folder at a temporary one through an environment variable, so the
 * config code under test works on real files. Tests use typed settings through store and stored,
 * or raw file contents through write_file and file_text.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/config_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn::test {

// A data folder of its own (not yet created) for tests of config.json and managed-fonts.json.
class ConfigSandbox : public ::testing::Test {
protected:
    [[nodiscard]] std::filesystem::path data_dir() const { return dir_.path() / "data"; }
    [[nodiscard]] std::filesystem::path config_path() const { return data_dir() / "config.json"; }

    void store(AppConfig const& config) {
        std::lock_guard lock(config_lock());
        auto saved = save_config(config);
        ASSERT_TRUE(saved) << saved.error();
    }

    [[nodiscard]] AppConfig stored() {
        auto config = read_config();
        EXPECT_TRUE(config) << config.error();
        // EXPECT does not end the test, so a failed read goes on with a default config.
        return config.value_or(AppConfig{});
    }

    void write_file(std::string const& name, std::string_view text) {
        std::filesystem::create_directories(data_dir());
        std::ofstream(data_dir() / name, std::ios::binary) << text;
    }

    [[nodiscard]] std::string file_text(std::string const& name) const {
        // A missing file gives an empty string, just as an empty file does.
        std::ifstream in(data_dir() / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    // Must stay declared before env_, whose initializer uses its path.
    TempDir dir_;
    ScopedEnv env_{"ZVN_DESKTOP_DATA_DIR", (dir_.path() / "data").string()};
};

}  // namespace zvn::test
