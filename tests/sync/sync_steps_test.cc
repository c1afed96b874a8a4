/*
 * Checks how the graphics and projects steps turn an engine's result into a step result, and what
 * the check-in request carries. The step tests pass in small lambdas as engines, so an error or
 * outcome can be chosen freely and the arguments the step hands over can be recorded. An engine
 * error either comes back as the step's own error, which ends the run, or becomes an outcome with
 * its own completeness, summary and log line. The check-in tests compare the JSON built from
 * installed hashes and install failures, including its limits.
 */
#include "sync/sync_steps.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/build_info.h"
#include "base/json_io.h"
#include "support/log_capture.h"
#include "support/sync_fixture.h"

namespace zvn {
namespace {

// The origin matters as much as the status: a 401 with origin response ends the run, while the
// same status with origin transfer is an ordinary step failure.
ServiceError reply_error(std::uint16_t status, std::optional<std::string> code = std::nullopt,
                         ErrorOrigin origin = ErrorOrigin::response) {
    ServiceError error;
    error.message = "Zelvane answered " + std::to_string(status) + ".";
    error.httpStatus = status;
    error.code = std::move(code);
    error.origin = origin;
    return error;
}

struct StepsTest : test::SyncFixture {
    ApiClient client() {
        auto made = api_client_new(service.base_url(), "tok", SyncRunTimeouts);
        EXPECT_TRUE(made.has_value());
        return std::move(*made);
    }
    // The callback fills phases, which is declared and so constructed after it; that works because
    // it first runs when a step calls it.
    ProgressReporter progress = [this](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        phases.push_back(std::string(phase) + " " + std::to_string(done) + "/" + std::to_string(total));
    };
    std::vector<std::string> phases;
};

TEST_F(StepsTest, OnlyARejectedCredentialOrAPauseEndsTheRun) {
    struct Case {
        std::string_view name;
        ServiceError error;
        bool ends_run;
        // This and the fields below are compared just for cases where the run goes on, since the
        // loop moves on early for the others.
        bool complete;
        std::optional<std::string> graphics_summary, projects_summary;
        // The end of the log line that follows the step's name; null on a case that goes on means
        // that nothing may be logged.
        char const* warn;
    };
    // A 404 counts as a complete step with no summary, whatever its origin. A 500 leaves the step
    // incomplete, and the error's message appears behind the step's name in the summary:
    // "Graphics: Zelvane answered 500."
    std::vector<Case> const cases = {
        {"401", reply_error(401), true, false, {}, {}, nullptr},
        {"paused", reply_error(403, "sync_paused"), true, false, {}, {}, nullptr},
        {"404 is an absent feature", reply_error(404), false, true, {}, {}, nullptr},
        {"404 of any origin", reply_error(404, std::nullopt, ErrorOrigin::transfer), false, true, {}, {}, nullptr},
        {"500", reply_error(500), false, false, "Graphics: Zelvane answered 500.", "Saved projects: Zelvane answered 500.",
         "sync failed: Zelvane answered 500."},
        {"401 of a handed-out address", reply_error(401, std::nullopt, ErrorOrigin::transfer), false, false,
         "Graphics: Zelvane answered 401.", "Saved projects: Zelvane answered 401.", "sync failed: Zelvane answered 401."},
    };
    auto api = client();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew per case, so that warnings from an earlier case cannot satisfy or spoil the
        // checks.
        test::LogCapture log;
        // Takes whatever arguments the step passes and ignores them, as the error alone decides
        // the result.
        GraphicsEngine graphics = [&](auto&&...) -> std::expected<GraphicsOutcome, ServiceError> {
            return std::unexpected(c.error);
        };
        ProjectsEngine projects = [&](auto&&...) -> std::expected<ProjectsOutcome, ServiceError> {
            return std::unexpected(c.error);
        };
        auto const g = sync_graphics_step(graphics, api, config(), device_id, RunOrigin::Automatic, progress);
        auto const p = sync_projects_step(projects, api, service.base_url(), device_id, RunOrigin::Automatic, progress);
        // These must be ASSERTs: the code below reads error() or the value depending on ends_run,
        // and either is valid only if the result is of that sort.
        ASSERT_EQ(!g.has_value(), c.ends_run);
        ASSERT_EQ(!p.has_value(), c.ends_run);
        if (c.ends_run) {
            EXPECT_EQ(g.error(), c.error);
            continue;
        }
        EXPECT_EQ(g->complete, c.complete);
        EXPECT_EQ(p->complete, c.complete);
        EXPECT_EQ(g->summary, c.graphics_summary);
        EXPECT_EQ(p->summary, c.projects_summary);
        EXPECT_EQ(g->report, GraphicsReport{});
        // The counts and ids stay empty rather than zero, so that a failed step is not mistaken
        // for one that found an empty library.
        EXPECT_FALSE(g->remoteGraphicCount.has_value());
        EXPECT_FALSE(g->libraryIds.has_value());
        EXPECT_FALSE(p->projectCount.has_value());
        if (c.warn) {
            EXPECT_TRUE(log.contains(std::string("WARN  zvn_desktop_lib::sync Graphics ") + c.warn));
            EXPECT_TRUE(log.contains(std::string("WARN  zvn_desktop_lib::sync Saved projects ") + c.warn));
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST_F(StepsTest, SuccessfulEnginesPassThroughWithProjectProgress) {
    auto api = client();
    GraphicsOutcome graphics_outcome;
    graphics_outcome.remoteGraphicCount = 4;
    graphics_outcome.complete = true;
    std::set<Uuid> seen_skipped;
    // Must happen before config() is read for the graphics step, which takes the skipped ids from
    // there and passes them to the engine.
    change_config([](AppConfig& c) { c.skippedGraphicIds.insert(*parse_uuid("00000000-0000-4000-8000-000000000001")); });
    GraphicsEngine graphics = [&](ApiClient&, Uuid const&, std::set<Uuid> const& skipped, RunOrigin, ProgressReporter const&)
        -> std::expected<GraphicsOutcome, ServiceError> {
        seen_skipped = skipped;
        return graphics_outcome;
    };
    std::filesystem::path seen_folder;
    std::optional<RunOrigin> seen_origin;
    ProjectsEngine projects = [&](ApiClient&, Uuid const&, std::string const&, std::filesystem::path const& folder,
                                  RunOrigin origin, auto const& report) -> std::expected<ProjectsOutcome, ServiceError> {
        seen_folder = folder;
        seen_origin = origin;
        // The engine reports bare numbers; the step adds the phase name before they reach the
        // fixture's callback.
        report(1, 2);
        ProjectsOutcome outcome;
        outcome.downloaded = 3;
        return outcome;
    };
    auto const g = sync_graphics_step(graphics, api, config(), device_id, RunOrigin::Automatic, progress);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->remoteGraphicCount, 4u);
    EXPECT_EQ(seen_skipped.size(), 1u);
    auto const p = sync_projects_step(projects, api, service.base_url(), device_id, RunOrigin::UserAsked, progress);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->downloaded, 3u);
    // The step is given no folder, so it has to work this path out itself.
    EXPECT_EQ(seen_folder, folder("Zelvane Projects"));
    EXPECT_EQ(seen_origin, RunOrigin::UserAsked);
    // The 0/0 comes from the step, before the engine's 1/2. The graphics step adds no entry, as
    // its engine reported nothing.
    EXPECT_EQ(phases, (std::vector<std::string>{"projects 0/0", "projects 1/2"}));
}

TEST(CheckInBody, ReportsInstalledHashesAndFailuresNotInstalledAfterAll) {
    std::vector<InstallFailure> failures = {{"aa", "Could not download A.ttf."}, {"bb", "Disk full."}};
    // The failure for "bb" is left out because that hash is also installed, which leaves "aa" as
    // the one result. The repeated "cc" is sent twice.
    auto const body = check_in_body({"bb", "cc", "cc"}, failures);
    EXPECT_EQ(json::write_compact_sorted(body),
              R"({"appVersion":")" + std::string{program_version()} +
                  R"(","fontResults":[{"message":"Could not download A.ttf.","sha256":"aa","state":"error"}],)"
              R"("installedHashes":["bb","cc","cc"]})");
}

TEST(CheckInBody, TheKeptTextIsAlwaysTheBodyOfTheInputsGiven) {
    std::vector<InstallFailure> const none;
    std::vector<InstallFailure> const one = {{"cc", "Disk full."}};
    struct Case {
        std::string_view name;
        std::vector<std::string_view> hashes;
        // A reference, so the vectors it refers to are declared before the cases and outlive them.
        std::vector<InstallFailure> const& failures;
    };
    // The order matters: the second case repeats the first, and later ones change a hash, the
    // number of hashes or the failures, so a text wrongly reused from the call before would show.
    std::vector<Case> const cases = {
        {"first", {"aa", "bb"}, none},
        {"the same again", {"aa", "bb"}, none},
        {"one hash changed", {"aa", "bc"}, none},
        {"one more", {"aa", "bc", "bc"}, none},
        {"a failure", {"aa", "bc", "bc"}, one},
        {"none at all", {}, none},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_in_text(c.hashes, c.failures), json::write_compact_sorted(check_in_body(c.hashes, c.failures)));
    }
}

TEST(CheckInBody, SendsAtMostTwoThousandResultsWithShortMessages) {
    std::vector<InstallFailure> failures;
    // With no installed hashes given below, no failure is filtered out and the limit of 2000 is
    // what shortens the list.
    for (int i = 0; i < 2100; ++i) failures.emplace_back("h" + std::to_string(i), std::string(600, 'x'));
    failures[0].second = std::string(499, 'x') + "\xc3\xa9\xc3\xa9";  // 501 characters, 503 bytes
    auto const body = check_in_body({}, failures);
    ASSERT_EQ(body["fontResults"].size(), 2000u);
    // The limit of 500 counts characters, not bytes: 499 plus one two-byte character is kept, 501
    // bytes in all. A cut at 500 bytes would split that character.
    EXPECT_EQ(body["fontResults"][0]["message"], std::string(499, 'x') + "\xc3\xa9");
    EXPECT_EQ(body["fontResults"][1]["message"].get<std::string>().size(), 500u);
    // The first 2000 failures are kept in their order, and h2000 onwards are dropped.
    EXPECT_EQ(body["fontResults"][1999]["sha256"], "h1999");
}

}  // namespace
}  // namespace zvn
