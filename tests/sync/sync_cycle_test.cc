/*
 * Runs whole sync cycles against a scripted service and checks what they send, which events they
 * report and what they leave in the config and the credential store. The check-in is the last
 * request of a run, so tests make it fail to get a run that breaks off after the earlier steps
 * have done their work. The config carries over from one run to the next within a test, which is
 * how back-off, notices and skipped graphics are followed. A manual clock and queued random
 * numbers make the retry times exact.
 */
#include "sync/sync_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "adapters/sync_flags.h"
#include "base/build_info.h"
#include "config/unsaved_error.h"
#include "support/font_service.h"
#include "support/graphics_service.h"
#include "support/projects_service.h"
#include "support/scratch_mount.h"
#include "support/sync_fixture.h"
#include "sync/sync_steps.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

// Registering another answer for this path replaces the earlier one, which lets a test switch the
// check-in between success and failure from run to run.
constexpr char const* CheckIn = "/api/sync/v1/devices/check-in";

struct CycleTest : test::SyncFixture {
    // The default trigger is Auto, which leaves the failure count standing; Manual and Tray reset
    // it before the run, so back-off tests depend on the choice.
    SyncOutcome run(SyncTrigger trigger = SyncTrigger::Auto) {
        return run_sync_cycle(services(), trigger, [this](SyncEvent const& event) {
            if (std::holds_alternative<SyncStarted>(event)) events.push_back("started");
            if (auto const* p = std::get_if<SyncProgress>(&event)) events.push_back("progress " + p->phase);
            if (std::holds_alternative<SyncFinished>(event)) events.push_back("finished");
        });
    }
    // The time from now to the planned retry, or -1ns when none is planned, which no expected
    // delay can equal. The clock stands still unless a test advances it, so the result is exactly
    // the delay the run wrote.
    std::chrono::nanoseconds retry_in() {
        auto const c = config();
        return c.nextRetryAt ? *c.nextRetryAt - clock.now_utc() : -1ns;
    }
    // Start, progress and finish in the order of arrival; font events are left out, and further
    // runs in a test append to the same list.
    std::vector<std::string> events;
    test::FontService fonts{service};        // an empty online font catalog
    test::GraphicsService graphics{service};  // an empty Graphics Library
};

TEST_F(CycleTest, AnotherHolderOfTheFilesMeansAlreadyRunningAndNoEvents) {
    pair();
    ASSERT_TRUE(try_take_sync_running());
    auto const outcome = run(SyncTrigger::Manual);
    // Released before the first assertion: the flag does not belong to the fixture, and a failed
    // ASSERT would return from the test with it still taken.
    release_sync_running();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->alreadyRunning);
    EXPECT_EQ(*outcome, already_running_report());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(CycleTest, ANoChangeRunChecksInAndIsRecorded) {
    pair();
    service.on("POST", CheckIn, test::Reply::empty(204));
    // Leftovers of earlier failures, so that the checks at the end show a successful run clearing
    // them.
    change_config([](AppConfig& c) {
        c.syncFailures = 2;
        c.lastError = "old";
    });
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // The report is optional, so this asks for more than no changes: the graphics step must have
    // delivered a report, and that report must be empty.
    EXPECT_EQ(outcome->graphics, GraphicsReport{});
    EXPECT_FALSE(outcome->alreadyRunning);
    EXPECT_EQ(events, (std::vector<std::string>{"started", "progress scanning", "progress checking",
                                                "progress graphics", "progress projects", "progress finishing",
                                                "finished"}));

    // Nothing but the listings and the check-in; the service offers no saved projects (404), so
    // that step counts as complete.
    std::vector<std::string> sent;
    for (auto const& request : service.requests()) sent.push_back(request.method + " " + request.path);
    EXPECT_EQ(sent, (std::vector<std::string>{"GET /api/sync/v1/fonts", "GET /api/sync/v1/graphics",
                                              "GET /api/sync/v1/projects", std::string("POST ") + CheckIn}));
    auto const check_in = service.last_request();
    EXPECT_EQ(check_in.header("Authorization"), "Bearer device-token-1");
    // The body is compared as text, so the order of the keys counts too. Both lists are empty
    // because there are no fonts on either side.
    EXPECT_EQ(check_in.body, R"({"appVersion":")" + std::string{program_version()} +
                                  R"(","fontResults":[],"installedHashes":[]})");
    EXPECT_FALSE(is_sync_running());

    auto const c = config();
    EXPECT_TRUE(c.lastSyncAt.has_value());
    EXPECT_EQ(c.syncFailures, 0u);
    EXPECT_EQ(c.lastError, std::nullopt);
}

// With the graphics folder in line with a library of two listing pages and a saved project already
// here, a run sends the listings and the check-in and nothing else: no graphic or project file is
// uploaded, downloaded or moved again.
TEST_F(CycleTest, ARunInLineWithTheServiceSendsOnlyTheListingsAndTheCheckIn) {
    pair();
    service.on("POST", CheckIn, test::Reply::empty(204));
    // Three graphics at two to a page make pages of 2 and 1, hence the graphics listing appears
    // twice among the expected requests.
    graphics.set_page_size(2);
    for (std::string const name : {"Moon", "Star", "Sun"}) graphics.add(name, "Sky", "<svg>" + name + "</svg>");
    test::ProjectsService projects{service};
    projects.set_projects({{test::numbered_id("aaaaaaaa", 1), "sign", "Sign",
                            {{.id = test::numbered_id("bbbbbbbb", 1), .filename = "sign.svg", .bytes = "<svg/>"}}}});
    // This run brings the folders in line; without its three graphics and one project file the
    // second run would prove nothing.
    auto const first = run();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_EQ(first->graphics.value_or(GraphicsReport{}).downloaded, 3u);
    ASSERT_EQ(first->projectsDownloaded, 1u);
    // Drops the first run's requests so that only the second run's are compared.
    service.clear_requests();

    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->graphics, GraphicsReport{});
    std::vector<std::string> sent;
    for (auto const& request : service.requests()) sent.push_back(request.method + " " + request.path);
    EXPECT_EQ(sent, (std::vector<std::string>{"GET /api/sync/v1/fonts", "GET /api/sync/v1/graphics",
                                              "GET /api/sync/v1/graphics", "GET /api/sync/v1/projects",
                                              std::string("POST ") + CheckIn}));
}

// The graphics state forgets a graphic deleted here in the graphics step; a run that fails after
// that step (here the check-in) must not let the next run bring the graphic back.
TEST_F(CycleTest, AGraphicDeletedHereStaysDeletedWhenTheRunFailsAfterTheGraphicsStep) {
    pair();
    service.on("POST", CheckIn, test::Reply::empty(204));
    auto const star = graphics.add("Star", "Sky", "<svg>star</svg>");
    ASSERT_TRUE(run(SyncTrigger::Manual).has_value());
    auto const file = folder("Zelvane") / "Sky" / "Star.svg";
    ASSERT_TRUE(std::filesystem::remove(file));

    service.on("POST", CheckIn, test::Reply::json(500, R"({"error":"Try later."})"));
    ASSERT_FALSE(run(SyncTrigger::Manual).has_value());
    // The id has to be in the config although the run failed: with the graphic gone from the
    // graphics state, this list is what keeps the next run from fetching it as new.
    EXPECT_TRUE(config().skippedGraphicIds.contains(*parse_uuid(star.id)));

    service.on("POST", CheckIn, test::Reply::empty(204));
    auto const next = run(SyncTrigger::Manual);
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ(next->graphics.value_or(GraphicsReport{}).downloaded, 0u);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The conflict notice is true from the moment the library's copy lies beside the edited file; a
// run that fails after the graphics step must not lose it.
TEST_F(CycleTest, AConflictNoticeIsKeptWhenTheRunFailsAfterTheGraphicsStep) {
    pair();
    service.on("POST", CheckIn, test::Reply::empty(204));
    auto const star = graphics.add("Star", "Sky", "<svg>star</svg>");
    ASSERT_TRUE(run(SyncTrigger::Manual).has_value());
    // Both sides now differ from the version synced last, which makes it a conflict rather than a
    // plain upload or download.
    std::ofstream(folder("Zelvane") / "Sky" / "Star.svg", std::ios::trunc) << "<svg>mine</svg>";
    graphics.change(star.id, "<svg>theirs</svg>");

    service.on("POST", CheckIn, test::Reply::json(500, R"({"error":"Try later."})"));
    ASSERT_FALSE(run(SyncTrigger::Manual).has_value());
    auto const notices = config().recentGraphicErrors;
    // Looks for the one message among the notices, so others beside it do not matter. The edited
    // file keeps its name and the library's version takes the free name with "(2)".
    EXPECT_TRUE(std::ranges::any_of(notices, [](FontError const& e) {
        return e.message == "Sky/Star.svg was changed here and in the library: the library's version is "
                            "Sky/Star (2).svg beside it.";
    })) << "the notice was lost with the run";
}

// An emptied graphics folder (a pulled drive's mount point) waits for the user: the timer's and
// the watcher's runs leave it alone, Sync now in the window or the tray fills it.
TEST_F(CycleTest, OnlyTheUsersSyncNowFillsAFolderHoldingNoneOfTheGraphicsSyncedBefore) {
    pair();
    service.on("POST", CheckIn, test::Reply::empty(204));
    graphics.add("Star", "Sky", "<svg>star</svg>");
    ASSERT_TRUE(run().has_value());
    // Removes the folder itself and not just its content, so the loop can also check that these
    // runs do not create it again.
    std::filesystem::remove_all(folder("Zelvane"));
    for (auto trigger : {SyncTrigger::Auto, SyncTrigger::Watcher, SyncTrigger::Remote}) {
        auto const outcome = run(trigger);
        // Leaving the folder alone is not a failure: the run succeeds and merely downloads
        // nothing.
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
        EXPECT_EQ(outcome->graphics.value_or(GraphicsReport{}).downloaded, 0u);
        EXPECT_FALSE(std::filesystem::exists(folder("Zelvane")));
    }
    auto const asked = run(SyncTrigger::Tray);
    ASSERT_TRUE(asked.has_value()) << asked.error().message;
    EXPECT_EQ(asked->graphics.value_or(GraphicsReport{}).downloaded, 1u);
}

// config.json on a full disk takes neither the run's end nor its failure: the window must still
// say why nothing syncs, and a whole graphics failure reads without a leading line break.
TEST_F(CycleTest, AFullDataDiskStillShowsWhyNothingSyncs) {
    if (auto const why = test::ScratchMount::cannot_mount()) GTEST_SKIP() << *why;
    pair();
    service.on("POST", CheckIn, test::Reply::empty(204));
    service.on("GET", "/api/sync/v1/graphics", test::Reply::json(500, R"({"error":"Library down."})"));
    // A failed graphics listing does not fail the run; it ends normally and leaves its message in
    // lastError.
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(config().lastError, "Graphics: Library down.");

    auto const data = folder("data");
    auto const kept = folder("data kept");
    // Mounting over the data folder hides what is in it, so the content is set aside first and
    // copied onto the small disk afterwards. The run then starts from the same config as before.
    std::filesystem::copy(data, kept, std::filesystem::copy_options::recursive);
    test::ScratchMount disk(data, "tmpfs", "size=64k");
    ASSERT_TRUE(disk.mounted());
    std::filesystem::copy(kept, data, std::filesystem::copy_options::recursive);
    {
        std::ofstream filler(data / "filler", std::ios::binary);
        std::string const block(4096, 'x');
        // Writes 4 KiB blocks until the disk takes no more. The flush after each block makes the
        // stream notice the full disk here instead of keeping the data in its buffer, and the
        // enclosing scope closes the file before the sync runs.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    clock.advance(1min);  // a run's end always changes config.json
    auto const before = config();
    ASSERT_FALSE(run().has_value());
    EXPECT_EQ(config(), before) << "nothing could be written";
    // The reason cannot be stored in a config that cannot be written, so it is read from
    // unsaved_error() instead.
    auto const shown = unsaved_error();
    ASSERT_TRUE(shown.has_value()) << "the window would show no problem";
    EXPECT_NE(shown->find("No space left on device"), std::string::npos) << *shown;

    // Room on the disk is all that changes; the next run can save its end again, and that clears
    // the unsaved error.
    std::filesystem::remove(data / "filler");
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(unsaved_error(), std::nullopt) << "config.json holds the run's end again";
}

TEST_F(CycleTest, AComputerWithoutDeviceIsNotConnected) {
    // A count that is already there shows that an automatic run without a device neither raises
    // nor clears it.
    change_config([](AppConfig& c) { c.syncFailures = 3; });
    auto const outcome = run();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "Connect this computer to Zelvane before syncing.");
    EXPECT_EQ(outcome.error().code, "not_connected");
    EXPECT_EQ(outcome.error().origin, ErrorOrigin::local);
    // Both ends of the run are reported although no phase begins, so a listener that saw the start
    // also sees the finish.
    EXPECT_EQ(events, (std::vector<std::string>{"started", "finished"}));
    EXPECT_EQ(config().syncFailures, 3u);

    // A sync the user asked for clears the back-off first.
    EXPECT_FALSE(run(SyncTrigger::Tray).has_value());
    EXPECT_EQ(config().syncFailures, 0u);
}

TEST_F(CycleTest, FailuresBackOffOneTwoFourEightThenFifteenMinutes) {
    pair();
    service.on("POST", CheckIn, test::Reply::json(500, R"({"error":"Internal error"})"));
    // Each run draws one number, which lengthens the delay by that many ten-thousandths. The 999
    // stretches the second delay from 120 s by 11.988 s to 131.988 s; the zeros leave the others
    // bare.
    random.queued = {0, 999, 0, 0, 0, 0};
    std::chrono::nanoseconds const two = 2min;
    // Doubling stops at the cap: after 8 minutes would come 16, which becomes 15 and stays there.
    std::vector<std::chrono::nanoseconds> const expected = {1min, two + two * 999 / 10000, 4min, 8min, 15min, 15min};
    // The clock does not move between the runs, yet each one goes ahead, so run_sync_cycle itself
    // does not wait for nextRetryAt.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        ASSERT_FALSE(run().has_value());
        EXPECT_EQ(config().syncFailures, i + 1);
        EXPECT_EQ(retry_in(), expected[i]);
        EXPECT_EQ(config().lastError, "Internal error");
    }
}

TEST_F(CycleTest, RetryAfterLongerThanTheBackOffIsHonoured) {
    pair();
    // 1800 seconds are 30 minutes, far above the one minute a first failure would give. The random
    // share is added on top, so 500 makes it 31.5 minutes and the retry never comes earlier than
    // the service asked.
    service.on("POST", CheckIn, test::Reply::json(503, "{}").with_header("Retry-After", "1800"));
    random.queued = {500};
    ASSERT_FALSE(run().has_value());
    std::chrono::nanoseconds const thirty = 30min;
    EXPECT_EQ(retry_in(), thirty + thirty * 500 / 10000);
}

TEST_F(CycleTest, AManualSyncStartsTheBackOffOver) {
    pair();
    service.on("POST", CheckIn, test::Reply::json(500, "{}"));
    // As if three runs had failed; a fourth failure in a row would wait 8 minutes. The manual run
    // resets the count first, so its own failure is number one and waits a single minute.
    change_config([&](AppConfig& c) {
        c.syncFailures = 3;
        c.nextRetryAt = clock.now_utc() + 8min;
    });
    ASSERT_FALSE(run(SyncTrigger::Manual).has_value());
    EXPECT_EQ(config().syncFailures, 1u);
    EXPECT_EQ(retry_in(), 1min);
}

TEST_F(CycleTest, APausedAccountWaitsExactlyFifteenMinutes) {
    pair();
    service.on("POST", CheckIn, test::Reply::json(403, R"({"code":"sync_paused","error":"Syncing is paused."})"));
    change_config([](AppConfig& c) {
        c.syncFailures = 2;
        c.lastError = "old";
    });
    // Would lengthen an ordinary 15 minute delay by 89.91 s; the exact result below shows that a
    // pause takes no random share.
    random.queued = {999};
    auto const outcome = run();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(is_sync_paused(outcome.error()));
    auto const c = config();
    EXPECT_TRUE(c.syncPaused);
    // A pause has its own flag and is not an error: the old message goes, and the failure count
    // stays at 2.
    EXPECT_EQ(c.lastError, std::nullopt);
    EXPECT_EQ(c.syncFailures, 2u);
    EXPECT_EQ(retry_in(), 15min);
}

TEST_F(CycleTest, ARejectedCredentialDisconnectsThisComputer) {
    pair();
    service.on("POST", CheckIn, test::Reply::json(401, R"({"error":"Unauthorized"})"));
    auto const outcome = run();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().httpStatus, 401);
    auto const c = config();
    EXPECT_EQ(c.deviceId, std::nullopt);
    EXPECT_EQ(c.connectionNotice, "This computer was disconnected from Zelvane. Reconnect it to resume syncing.");
    // A rejected credential ends the pairing, so it does not count as a failure to back off from.
    EXPECT_EQ(c.syncFailures, 0u);
    EXPECT_EQ(credentials.load_device_token(), std::nullopt);
}

TEST_F(CycleTest, APairingMadeDuringTheRunSurvivesA401) {
    pair();
    auto const other = *parse_uuid("00000000-0000-4000-8000-0000000000aa");
    // The handler runs while the check-in is under way: by the time the 401 arrives, the config
    // and the credential store already hold the new pairing. The refusal concerns the old token,
    // so the run must compare before it removes anything.
    service.on("POST", CheckIn, [&](test::RecordedRequest const&) {
        (void)credentials.save_device_token("device-token-2");
        (void)update_config([&](AppConfig& c) { c.deviceId = other; });
        return test::Reply::json(401, "{}");
    });
    ASSERT_FALSE(run().has_value());
    EXPECT_EQ(config().deviceId, other);
    EXPECT_EQ(credentials.load_device_token(), "device-token-2");
}

TEST_F(CycleTest, NoBackOffIsWrittenForADeviceDisconnectedDuringTheRun) {
    pair();
    // The device vanishes while the request is under way. The same 500 counts as a failure for a
    // paired computer, but here it must leave no count, retry time or error behind.
    service.on("POST", CheckIn, [&](test::RecordedRequest const&) {
        (void)update_config([](AppConfig& c) { c.deviceId.reset(); });
        return test::Reply::json(500, "{}");
    });
    ASSERT_FALSE(run().has_value());
    auto const c = config();
    EXPECT_EQ(c.syncFailures, 0u);
    EXPECT_EQ(c.nextRetryAt, std::nullopt);
    EXPECT_EQ(c.lastError, std::nullopt);
}

}  // namespace
}  // namespace zvn
