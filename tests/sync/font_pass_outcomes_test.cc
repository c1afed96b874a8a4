/*
 * Checks how the results of a font pass reach the stored config. The record functions collect
 * errors, successes, uploaded hashes and install failures in a FontPassOutcomes, and
 * flush_font_outcomes merges them into the config of the given device and empties the collected
 * errors and install failures.
 */
#include "sync/font_pass_outcomes.h"

#include <gtest/gtest.h>

#include "support/config_sandbox.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

struct FontOutcomes : test::ConfigSandbox {
    Uuid const device = *parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
    UtcTime const now = UtcTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};

    // Flushes take effect only for the stored device, so the config must hold this id first.
    void SetUp() override {
        AppConfig config;
        config.deviceId = device;
        store(config);
    }
    // Keeps the stored order and leaves out the time, so one comparison covers operation, file
    // name, message and sorting.
    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (auto const& e : stored().recentFontErrors)
            out.push_back(std::string(font_operation_name(e.operation)) + " " + e.fileName + ": " + e.message);
        return out;
    }
};

TEST_F(FontOutcomes, ASuccessClearsOnlyTheSameOperationAndANewErrorReplacesTheOld) {
    FontPassOutcomes outcomes;
    record_font_error(outcomes, FontOperation::Upload, "A.ttf", "old", now - 1h);
    record_font_error(outcomes, FontOperation::Upload, "B.ttf", "old", now - 1h);
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now).has_value());
    EXPECT_TRUE(outcomes.errors.empty());

    record_font_success(outcomes, FontOperation::Install, "A.ttf");  // another operation: no effect
    record_font_error(outcomes, FontOperation::Upload, "B.ttf", "new", now);
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now).has_value());
    EXPECT_EQ(errors(), (std::vector<std::string>{"upload B.ttf: new", "upload A.ttf: old"}));

    record_font_success(outcomes, FontOperation::Upload, "A.ttf");
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now).has_value());
    EXPECT_EQ(errors(), std::vector<std::string>{"upload B.ttf: new"});
}

TEST_F(FontOutcomes, DropsWeekOldEntriesKeepsTwentyFiveAndUnselectsUploadedFonts) {
    auto config = stored();
    config.selectedLocalFontHashes = {"aa", "bb"};
    config.recentFontErrors.push_back(FontError{FontOperation::Upload, "Old.ttf", "old", now - 7 * 24h - 1s});
    store(config);

    FontPassOutcomes outcomes;
    // The times run from now to now + 29 s. Keeping the 25 newest leaves 29.ttf down to 5.ttf, and
    // the flush time of now + 1 min lies after them all.
    for (int i = 0; i < 30; ++i)
        record_font_error(outcomes, FontOperation::Upload, std::to_string(i) + ".ttf", "m", now + std::chrono::seconds{i});
    record_uploaded_hash(outcomes, "aa");
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now + 1min).has_value());
    auto const after = stored();
    ASSERT_EQ(after.recentFontErrors.size(), 25u);
    EXPECT_EQ(after.recentFontErrors.front().fileName, "29.ttf");  // newest first, the five oldest dropped
    EXPECT_EQ(after.recentFontErrors.back().fileName, "5.ttf");
    EXPECT_EQ(after.selectedLocalFontHashes, std::set<std::string>{"bb"});
}

TEST_F(FontOutcomes, InstallFailuresGoToTheCheckInAndTheErrorList) {
    FontPassOutcomes outcomes;
    RemoteFont const font{*parse_uuid("00000000-0000-4000-8000-000000000001"), "cc", "C.ttf", 3};
    record_install_failure(outcomes, font, "broken", now);
    EXPECT_EQ(outcomes.installFailures, (std::vector<InstallFailure>{{"cc", "broken"}}));
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now).has_value());
    // The flush empties this list too, so whoever reports the failures has to read them before it.
    EXPECT_TRUE(outcomes.installFailures.empty());
    EXPECT_EQ(errors(), std::vector<std::string>{"install C.ttf: broken"});
}

TEST_F(FontOutcomes, WritesNothingForAnotherDeviceOrWhenNothingChanged) {
    FontPassOutcomes outcomes;
    record_font_error(outcomes, FontOperation::Upload, "A.ttf", "m", now);
    // A flush for another device succeeds without writing and discards what was collected, so the
    // later flush for the right device finds nothing to store.
    ASSERT_TRUE(flush_font_outcomes(outcomes, *parse_uuid("00000000-0000-4000-8000-0000000000aa"), now).has_value());
    EXPECT_TRUE(stored().recentFontErrors.empty());

    auto const before = std::filesystem::last_write_time(config_path());
    // Set back an hour, the file's time would show even a rewrite made within the same clock tick.
    std::filesystem::last_write_time(config_path(), before - 1h);
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now).has_value());
    EXPECT_EQ(std::filesystem::last_write_time(config_path()), before - 1h);
}

}  // namespace
}  // namespace zvn
