/*
 * Checks how the results recorded during a font pass are merged into the error list kept in the
 * configuration. Each test fills a FontPassOutcomes through the record functions, hands it to
 * flush_font_outcomes with a device id and a time, and compares what is then stored. A flush takes
 * the recorded results out of the object, so one object can serve several flushes in a row. The
 * last two tests also pass the caller's own list of known errors, which lets a flush decide
 * whether it needs the file.
 */
#include "fonts/font_pass_outcomes.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/config_sandbox.h"
#include "support/font_fixtures.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

struct FontOutcomes : test::ConfigSandbox {
    Uuid const device = *parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
    // A fixed moment, so that ages around the seven-day limit are exact and do not depend on the
    // clock.
    UtcTime const now = UtcTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}};

    // The stored configuration must carry this device id, because a flush for any other id leaves
    // it alone.
    void SetUp() override {
        AppConfig config;
        config.deviceId = device;
        store(config);
    }
    // Keeps the stored order, so comparing the result also checks which error comes first.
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
    // Operation and file name together identify an error, so this replaces the stored entry for
    // B.ttf and the list stays at two. B.ttf now leads because its time is an hour later than that
    // of A.ttf.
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
    // The flush below runs at now + 1min, so this entry is 7 days and 61 seconds old by then.
    config.recentFontErrors.push_back(FontError{FontOperation::Upload, "Old.ttf", "old", now - 7 * 24h - 1s});
    store(config);

    FontPassOutcomes outcomes;
    // The times rise with i, from now to now + 29s. Newest first, the 25 kept entries therefore
    // run from 29.ttf down to 5.ttf.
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
    // One call feeds two lists: installFailures identifies the font by its hash, the error list by
    // its file name.
    record_install_failure(outcomes, font, "broken", now);
    EXPECT_EQ(outcomes.installFailures, (std::vector<InstallFailure>{{"cc", "broken"}}));
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now).has_value());
    EXPECT_TRUE(outcomes.installFailures.empty());
    EXPECT_EQ(errors(), std::vector<std::string>{"install C.ttf: broken"});
}

TEST_F(FontOutcomes, WritesNothingForAnotherDeviceOrWhenNothingChanged) {
    FontPassOutcomes outcomes;
    record_font_error(outcomes, FontOperation::Upload, "A.ttf", "m", now);
    // A device that does not match is no error for the caller: the flush succeeds and stores
    // nothing.
    ASSERT_TRUE(flush_font_outcomes(outcomes, *parse_uuid("00000000-0000-4000-8000-0000000000aa"), now).has_value());
    EXPECT_TRUE(stored().recentFontErrors.empty());

    auto const before = std::filesystem::last_write_time(config_path());
    // Moved back an hour so that a rewrite shows even if it falls within the resolution of the
    // file times.
    std::filesystem::last_write_time(config_path(), before - 1h);
    // The flush for the other device must have discarded the recorded error, or this one would
    // write it.
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now).has_value());
    EXPECT_EQ(std::filesystem::last_write_time(config_path()), before - 1h);
}

// A run keeps what recentFontErrors holds and reads config.json only for a flush that changes it:
// a damaged file shows whether it was read.
TEST_F(FontOutcomes, ARunReadsTheFileOnlyForAFlushThatChangesIt) {
    std::vector<FontError> known{FontError{FontOperation::Install, "A.ttf", "old", now - 1h}};
    auto config = stored();
    config.recentFontErrors = known;
    store(config);
    // Must come after store, which writes a valid file. From here on a flush that reads the file
    // fails.
    test::write_bytes(config_path(), "{ damaged");

    struct Case {
        char const* name;
        std::function<void(FontPassOutcomes&)> record;
        UtcTime at;
        bool reads;
    };
    Case const cases[] = {
        {"nothing recorded", [](FontPassOutcomes&) {}, now, false},
        {"a success that clears nothing",
         [](FontPassOutcomes& o) { record_font_success(o, FontOperation::Upload, "A.ttf"); }, now, false},
        {"a success that clears an error",
         [](FontPassOutcomes& o) { record_font_success(o, FontOperation::Install, "A.ttf"); }, now, true},
        {"an error", [&](FontPassOutcomes& o) { record_font_error(o, FontOperation::Upload, "B.ttf", "m", now); }, now,
         true},
        {"an uploaded font", [](FontPassOutcomes& o) { record_uploaded_hash(o, "aa"); }, now, true},
        {"an error grown too old", [](FontPassOutcomes&) {}, now + 7 * 24h, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FontPassOutcomes outcomes;
        c.record(outcomes);
        // Each case starts from a fresh copy, since a flush may change the list it is given.
        auto kept = known;
        // A flush that needs the damaged file fails and one that does not succeeds, hence the
        // negation. In the last case nothing is recorded, but the known error from now - 1h is 7
        // days and 1 hour old at the flush, so removing it needs the file.
        EXPECT_EQ(flush_font_outcomes(outcomes, device, c.at, kept).has_value(), !c.reads);
        // Recorded successes are used up even when the flush fails.
        EXPECT_TRUE(outcomes.successes.empty());
    }
}

TEST_F(FontOutcomes, ARunKnowsTheErrorsItsLastFlushSaved) {
    std::vector<FontError> known;
    FontPassOutcomes outcomes;
    record_font_error(outcomes, FontOperation::Install, "A.ttf", "broken", now);
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now, known).has_value());
    // The caller's list is brought up to date by the flush itself, so that the next flush can tell
    // from it that the success below clears something.
    EXPECT_EQ(known, stored().recentFontErrors);
    ASSERT_EQ(known.size(), 1u);

    record_font_success(outcomes, FontOperation::Install, "A.ttf");
    ASSERT_TRUE(flush_font_outcomes(outcomes, device, now, known).has_value());
    EXPECT_TRUE(known.empty());
    EXPECT_TRUE(stored().recentFontErrors.empty());
}

}  // namespace
}  // namespace zvn
