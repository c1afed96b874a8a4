/*
 * Tests the switch for starting the application at login, which lives in two places: an autostart
 * entry on disk and the launchAtLogin choice in the settings. The entry is changed first and the
 * choice recorded only if that worked. The choice has three states, as nullopt means that the user
 * has not decided yet.
 */
#include "config/launch_at_login.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "config/config_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

class LaunchAtLogin : public testing::Test {
protected:
    // A failed read also returns nullopt, but marks the test as failed, so it cannot pass for an
    // unset choice.
    std::optional<bool> stored() const {
        auto config = read_config();
        EXPECT_TRUE(config) << config.error();
        return config ? config->launchAtLogin : std::nullopt;
    }

    // Has to stay the first member: the two below take their paths from it while they are being
    // initialised, and it is destroyed after them.
    test::TempDir data_;
    test::ScopedEnv data_env_{"ZVN_DESKTOP_DATA_DIR", (data_.path() / "data").string()};
    LaunchAtLoginFacility facility_ =
        AutostartEntry{autostart_entry_file((data_.path() / "xdg").string(), data_.path()), "/usr/bin/zelvane-desktop"};
};

TEST_F(LaunchAtLogin, SwitchingWritesTheEntryThenRemembersTheChoice) {
    EXPECT_EQ(stored(), std::nullopt);
    ASSERT_TRUE(apply_launch_at_login(facility_, true));
    EXPECT_TRUE(launch_at_login_enabled(facility_));
    EXPECT_EQ(stored(), true);

    fs::remove(facility_->file);  // removed with the desktop's own settings
    EXPECT_FALSE(launch_at_login_enabled(facility_));
    EXPECT_EQ(stored(), true);
    // The stored choice is already true here, so the entry must be written without first asking
    // whether the choice changed.
    ASSERT_TRUE(apply_launch_at_login(facility_, true));  // on again: the entry comes back
    EXPECT_TRUE(launch_at_login_enabled(facility_));

    ASSERT_TRUE(apply_launch_at_login(facility_, false));
    EXPECT_FALSE(fs::exists(facility_->file));
    EXPECT_EQ(stored(), false);
}

TEST_F(LaunchAtLogin, FacilityFailureLeavesTheChoiceUnrecorded) {
    // A file where the autostart folder belongs: the entry cannot be written.
    fs::create_directories(facility_->file.parent_path().parent_path());
    // The stream is a temporary that closes at the end of the statement, so the blocking file is
    // complete before the switch is tried.
    std::ofstream(facility_->file.parent_path()) << "in the way";
    auto switched = apply_launch_at_login(facility_, true);
    ASSERT_FALSE(switched);
    EXPECT_TRUE(switched.error().starts_with("Could not change launch at login: Could not create ")) << switched.error();
    EXPECT_EQ(stored(), std::nullopt);

    // A facility can itself be an error, for when no entry can be described; its text then becomes
    // the end of the message, and the state reads as off.
    LaunchAtLoginFacility const missing = std::unexpected(std::string("no program path"));
    EXPECT_EQ(apply_launch_at_login(missing, true).error(), "Could not change launch at login: no program path");
    EXPECT_FALSE(launch_at_login_enabled(missing));

    enable_launch_at_login_if_unset(facility_);  // fails quietly; the next pairing tries again
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(LaunchAtLogin, IfUnsetNeverOverridesAChoice) {
    ASSERT_TRUE(apply_launch_at_login(facility_, false));
    // An explicit false counts as a choice just as true does; only nullopt lets this call switch
    // the entry on.
    enable_launch_at_login_if_unset(facility_);
    EXPECT_FALSE(launch_at_login_enabled(facility_));
    EXPECT_EQ(stored(), false);
}

}  // namespace
}  // namespace zvn
