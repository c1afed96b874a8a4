#include "sync/sync_worker.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "adapters/sync_flags.h"
#include "deferred/pending_writes.h"
#include "deferred/replace.h"
#include "support/font_service.h"
#include "support/graphics_service.h"
#include "support/log_capture.h"
#include "support/sync_fixture.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

constexpr char const* CheckInPath = "/api/sync/v1/devices/check-in";
constexpr char const* ChangesPath = "/api/sync/v1/changes";

struct WorkerTest : test::SyncFixture {
    std::string pending() { return scheduler.snapshot().pendingKind.value_or("none"); }

    // A due removal of an existing file in the graphics folder.
    PendingWrite waiting_removal(std::string const& name) {
        std::filesystem::create_directories(folder("Zelvane"));
        auto const path = folder("Zelvane") / name;
        std::ofstream(path) << "<svg/>";
        return new_pending_write("graphics", RemoveOperation{path}, std::nullopt, "ab", name, 6,
                                 "Waiting for " + name + " to be closed.", clock.now_utc() - 1min);
    }
    PendingWrite lost_replacement(std::string const& name) {
        auto const target = folder("Zelvane") / name;
        return new_pending_write("graphics", ReplaceOperation{folder("Zelvane") / ("." + name + ".zvn-gone.tmp"), target},
                                 std::nullopt, "cd", name, 6, "Waiting.", clock.now_utc() - 1min);
    }
    // The requests other than the font catalog's pages and the saved-project list (which this
    // service does not offer).
    std::vector<std::string> requests_besides_fonts() {
        std::vector<std::string> paths;
        for (auto const& request : service.requests())
            if (request.path != "/api/sync/v1/fonts" && request.path != "/api/sync/v1/graphics" &&
                request.path != "/api/sync/v1/projects")
                paths.push_back(request.method + " " + request.path);
        return paths;
    }
    test::FontService fonts{service};  // an empty online font catalog

    // Runs the worker from its start for `window` of the scheduler's clock while the change feed
    // asks for a resync at every poll: how many times `path` was requested from its start (a
    // first page; the graphics listing's further pages carry "after=").
    std::size_t runs_of(std::string const& path, std::chrono::seconds window) {
        pair();
        service.on("POST", CheckInPath, test::Reply::empty(204));
        service.on("GET", ChangesPath, test::Reply::json(200, R"({"cursor":"7","resync":true})"));
        SyncWorker worker(services());
        worker.start();
        auto const end = clock.now_monotonic() + window;
        while (clock.now_monotonic() < end) worker.run_pass();
        return static_cast<std::size_t>(std::ranges::count_if(service.requests(), [&](test::RecordedRequest const& r) {
            return r.path == path && r.query.find("after=") == std::string::npos;
        }));
    }
};

// A step that fails on its own (a listing that never ends, a project list the service refuses)
// leaves the change-feed cursor where it was, so every poll then asks for a resync. The failure
// holds automatic syncs back as a failed run does: in 150 s of the scheduler's clock the step
// runs at the start and once more after the first minute of back-off, not at every poll.
TEST_F(WorkerTest, AStepThatFailsIsNotStartedAgainByTheResyncItLeaves) {
    std::atomic<std::uint64_t> pages{0};
    service.on("GET", "/api/sync/v1/graphics", [&](test::RecordedRequest const&) {
        return test::Reply::json(200, R"({"graphics":[],"snapshot":"s","complete":false,"nextCursor":")" +
                                          fmt::format("e0000000-0000-4000-8000-{:012x}", ++pages) + R"("})");
    });
    EXPECT_EQ(runs_of("/api/sync/v1/graphics", 150s), 2u);
    EXPECT_EQ(pages.load(), 2'000u);
    auto const stored = config();
    EXPECT_EQ(stored.syncFailures, 2u);
    EXPECT_EQ(stored.nextRetryAt, stored.lastSyncAt.value() + 2min);  // the second failure in a row
    EXPECT_EQ(stored.lastError, "Graphics: Zelvane sent an unreadable response. Try again shortly.");
}

TEST_F(WorkerTest, AProjectsStepThatFailsIsNotStartedAgainByTheResyncItLeaves) {
    service.on("GET", "/api/sync/v1/projects", test::Reply::json(500, R"({"error":"Down for now."})"));
    EXPECT_EQ(runs_of("/api/sync/v1/projects", 150s), 2u);
    EXPECT_EQ(config().syncFailures, 2u);
}

TEST_F(WorkerTest, TickRequestsAutoSyncOnlyWhenDue) {
    struct Case {
        std::string_view name;
        std::optional<std::chrono::nanoseconds> last_sync_ago;
        std::optional<std::chrono::nanoseconds> retry_in;
        bool feed = true;
        bool auto_sync = true;
        bool expected;
    };
    std::vector<Case> const cases = {
        {"never synced", std::nullopt, std::nullopt, true, true, true},
        {"59:59 ago with the feed", 59min + 59s, std::nullopt, true, true, false},
        {"60:00 ago with the feed", 60min, std::nullopt, true, true, true},
        {"14:59 ago without the feed", 14min + 59s, std::nullopt, false, true, false},
        {"15:00 ago without the feed", 15min, std::nullopt, false, true, true},
        {"last sync in the future", -30min, std::nullopt, true, true, false},
        {"back-off still running", 24h, 5min, true, true, false},
        {"back-off over", 1min, -1s, true, true, true},
        {"auto-sync off", std::nullopt, std::nullopt, true, false, false},
    };
    pair();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SyncScheduler fresh{clock, wait};
        auto s = services();
        SyncServices tick_services{s.app, s.credentials, s.clock, fresh, s.random, s.engines};
        change_config([&](AppConfig& config) {
            config.autoSync = c.auto_sync;
            config.lastSyncAt.reset();
            if (c.last_sync_ago) config.lastSyncAt = clock.now_utc() - *c.last_sync_ago;
            config.nextRetryAt.reset();
            if (c.retry_in) config.nextRetryAt = clock.now_utc() + *c.retry_in;
        });
        set_change_feed_available(c.feed);
        periodic_sync_check(tick_services);
        set_change_feed_available(true);
        EXPECT_EQ(fresh.snapshot().pendingKind.has_value(), c.expected);
    }
}

TEST_F(WorkerTest, TickRefreshesTheTrayAndNeedsACredential) {
    change_config([&](AppConfig& config) { config.deviceId = device_id; });
    periodic_sync_check(services());
    EXPECT_EQ(pending(), "none");
    EXPECT_EQ(app->calls(), (std::vector<test::FakeAppHandle::Call>{{"refresh_tray", "", ""}}));
}

TEST_F(WorkerTest, AWallClockJumpAheadMakesTheChangePollDue) {
    struct Case {
        std::string_view name;
        std::chrono::nanoseconds jump;
        bool poll_now;
    };
    std::vector<Case> const cases = {
        {"two hours ahead", 2h, true},
        {"90 s ahead", 90s, false},
        {"set back", -1h, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SyncWorker worker(services());
        worker.start();
        worker.run_pass();  // the start-up batch: not paired, so dropped
        worker.run_pass();  // the start-up poll: not paired, so the next in 30 s
        scheduler.set_next_change_poll(50min);
        clock.jump_utc(c.jump);
        worker.run_pass();  // nothing due within 60 s
        EXPECT_EQ(scheduler.snapshot().nextChangePollInMs == 0u, c.poll_now);
        EXPECT_EQ(service.request_count(), 0u);
    }
}

TEST_F(WorkerTest, AutomaticBatchesWaitForAutoSyncButTheUsersDoNot) {
    pair();
    service.on("POST", CheckInPath, test::Reply::empty(204));
    change_config([](AppConfig& c) { c.autoSync = false; });

    for (auto kind : {SyncTrigger::Auto, SyncTrigger::Watcher, SyncTrigger::Remote}) {
        auto channel = make_one_shot<SyncOutcome>();
        std::vector<ReplySender> replies;
        replies.push_back(std::move(channel.sender));
        run_scheduled_sync(services(), kind, std::move(replies));
        EXPECT_TRUE(channel.receiver.is_closed());
        EXPECT_FALSE(channel.receiver.receive().has_value());
    }
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_TRUE(app->events().empty());

    auto channel = make_one_shot<SyncOutcome>();
    std::vector<ReplySender> replies;
    replies.push_back(std::move(channel.sender));
    run_scheduled_sync(services(), SyncTrigger::Manual, std::move(replies));
    auto const outcome = channel.receiver.receive();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->has_value());
    EXPECT_EQ(requests_besides_fonts(), std::vector<std::string>{"POST /api/sync/v1/devices/check-in"});
    EXPECT_EQ(app->events(), (std::vector<std::string>{"sync-started", "state-changed", "sync-progress",
                                                        "sync-progress", "sync-progress", "sync-progress",
                                                        "sync-progress", "sync-finished", "state-changed"}));
}

TEST_F(WorkerTest, ThePageGetsTheFirstAndLastProgressOfAPhaseReportedInABurstAndEveryOtherEvent) {
    pair();
    service.on("POST", CheckInPath, test::Reply::empty(204));
    test::GraphicsService graphics{service};
    for (int i = 0; i < 6; ++i) graphics.add(fmt::format("Graphic {}", i), "Set", fmt::format("<svg>{}</svg>", i));
    auto const payload = [](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        return fmt::format(R"({{"phase":"{}","done":{},"total":{}}})", phase, done, total);
    };
    // What the graphics step itself reports, each one, beside what reaches the page.
    std::vector<std::string> reported;
    engines.graphics = [&, engine = engines.graphics](ApiClient& client, Uuid const& device, std::set<Uuid> const& skipped,
                                                      RunOrigin origin, ProgressReporter const& progress) {
        return engine(client, device, skipped, origin, [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
            if (phase == "graphics") reported.push_back(payload(phase, done, total));
            progress(phase, done, total);
        });
    };

    run_scheduled_sync(services(), SyncTrigger::Manual, {});

    ASSERT_GE(reported.size(), 6u);  // one per graphic downloaded at least
    std::vector<std::string> page_graphics;
    std::vector<std::string> others;
    for (auto const& call : app->calls()) {
        if (call.what != "emit") continue;
        if (call.event == "sync-progress" && call.payload.starts_with(R"({"phase":"graphics")")) {
            page_graphics.push_back(call.payload);
        } else {
            others.push_back(call.event);
        }
    }
    // The clock stood still: the whole phase is one burst.
    EXPECT_EQ(page_graphics, (std::vector<std::string>{reported.front(), reported.back()}));
    EXPECT_EQ(others, (std::vector<std::string>{"sync-started", "state-changed", "sync-progress", "sync-progress",
                                                "sync-progress", "sync-progress", "sync-finished", "state-changed"}));
    EXPECT_EQ(std::ranges::count_if(std::filesystem::recursive_directory_iterator(folder("Zelvane")),
                                    [](auto const& entry) { return entry.is_regular_file(); }),
              6);
}

TEST_F(WorkerTest, ABusyFlagAnswersAlreadyRunningAndAsksAgainShortly) {
    pair();
    ASSERT_TRUE(try_take_sync_running());
    auto first = make_one_shot<SyncOutcome>();
    auto second = make_one_shot<SyncOutcome>();
    std::vector<ReplySender> replies;
    replies.push_back(std::move(first.sender));
    replies.push_back(std::move(second.sender));
    run_scheduled_sync(services(), SyncTrigger::Manual, std::move(replies));
    EXPECT_TRUE(first.receiver.receive()->value().alreadyRunning);
    EXPECT_TRUE(second.receiver.receive()->value().alreadyRunning);
    EXPECT_TRUE(app->calls().empty());
    EXPECT_EQ(pending(), "manual");
    EXPECT_EQ(scheduler.snapshot().pendingDueInMs, 2000u);
    EXPECT_EQ(scheduler.snapshot().pendingWaiting, 0u);

    SyncScheduler fresh{clock, wait};
    auto s = services();
    run_scheduled_sync(SyncServices{s.app, s.credentials, s.clock, fresh, s.random, s.engines}, SyncTrigger::Watcher, {});
    EXPECT_EQ(fresh.snapshot().pendingDueInMs, 2500u);
    release_sync_running();
}

TEST_F(WorkerTest, StartUpRunsTheStartCycleTheTicksCycleTheWriteRetryAndThePollInOrder) {
    pair();
    service.on("POST", CheckInPath, test::Reply::empty(204));
    service.on("GET", "/api/sync/v1/changes", test::Reply::json(200, R"({"cursor":"1"})"));
    change_config([&](AppConfig& c) { c.lastSyncAt = clock.now_utc() - 24h; });
    auto const write = waiting_removal("old.svg");
    ASSERT_TRUE(save_pending_writes({write}).has_value());

    SyncWorker worker(services());
    worker.start();
    for (int pass = 0; pass < 4; ++pass) worker.run_pass();

    EXPECT_EQ(requests_besides_fonts(), (std::vector<std::string>{"POST /api/sync/v1/devices/check-in", "POST /api/sync/v1/devices/check-in",
                                               "GET /api/sync/v1/changes"}));
    EXPECT_FALSE(std::filesystem::exists(folder("Zelvane") / "old.svg"));
    EXPECT_EQ(scheduler.snapshot().nextWriteRetryInMs, std::nullopt);
}

TEST_F(WorkerTest, AWriteRetryFindingTheFilesBusyComesBackInTwoSeconds) {
    ASSERT_TRUE(try_take_sync_running());
    retry_deferred_writes(services(), {});
    release_sync_running();
    EXPECT_EQ(scheduler.snapshot().nextWriteRetryInMs, 2000u);
}

TEST_F(WorkerTest, FinishedWritesRefreshThePageAndLostOnesAlsoRequestASync) {
    ASSERT_TRUE(save_pending_writes({waiting_removal("a.svg"), waiting_removal("b.svg")}).has_value());
    retry_deferred_writes(services(), {});
    EXPECT_EQ(app->events(), std::vector<std::string>{"state-changed"});
    EXPECT_EQ(pending(), "none");
    EXPECT_EQ(scheduler.snapshot().nextWriteRetryInMs, std::nullopt);

    app->clear();
    ASSERT_TRUE(save_pending_writes({lost_replacement("c.svg")}).has_value());
    retry_deferred_writes(services(), {});
    EXPECT_EQ(app->events(), std::vector<std::string>{"state-changed"});
    EXPECT_EQ(pending(), "auto");
}

// A run's free memory goes back to the system once the worker has rested 30 s after it, on
// whichever pass comes then; a run within the rest starts it again, and nothing goes back twice.
TEST_F(WorkerTest, GivesARunsFreeMemoryBackOnceItHasRested) {
    int releases = 0;
    SyncWorker worker(services(), [&] { ++releases; });
    worker.start();
    worker.run_pass();  // the start-up batch at 0 s (dropped: not paired), a run all the same
    worker.run_pass();  // the start-up poll at 0 s; the next one 30 s later
    EXPECT_EQ(releases, 0);
    clock.advance(20s);
    scheduler.request_sync(SyncTrigger::Manual);
    worker.run_pass();  // a run at 20 s
    worker.run_pass();  // the poll at 30 s: 30 s after the first run, 10 s after the last
    EXPECT_EQ(releases, 0);
    worker.run_pass();  // the poll at 60 s
    EXPECT_EQ(releases, 1);
    worker.run_pass();  // the polls at 90 s and 120 s
    worker.run_pass();
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(WorkerTest, AnUnreadableWaitingWritesFileIsReportedAndTriedAgain) {
    std::filesystem::create_directories(folder("data"));
    std::ofstream(folder("data") / "pending-writes.json") << "{ not json";
    test::LogCapture log;
    SyncWorker worker(services());
    worker.start();
    // Taken by the worker, as its first passes would.
    (void)scheduler.wait_next_job();
    ASSERT_TRUE(std::holds_alternative<RetryWrites>(scheduler.wait_next_job()));

    retry_deferred_writes(services(), {});
    EXPECT_TRUE(log.contains("WARN  zvn_desktop_lib::sync Could not retry the waiting writes: "));
    // Not forgotten: the retry stays scheduled instead of being cleared.
    EXPECT_EQ(scheduler.snapshot().nextWriteRetryInMs, 120000u);
    EXPECT_TRUE(std::filesystem::exists(folder("data") / "pending-writes.json"));
}

// An idle program polls the change feed every 30 s, each time on the connection the previous poll
// left open, so that a poll is one request and its answer rather than a new connection.
TEST_F(WorkerTest, ChangePollsGoOnTheConnectionThePreviousPollLeftOpen) {
    test::TestService feed{300s};
    feed.on("GET", ChangesPath, test::Reply::json(200, R"({"cursor":"1"})"));
    SyncWorker worker(services());
    worker.start();
    worker.run_pass();  // the start-up batch, dropped: not paired yet
    pair();
    change_config([&](AppConfig& config) {
        config.serverUrl = feed.base_url();
        config.lastSyncAt = clock.now_utc();
    });
    for (int pass = 0; pass < 3; ++pass) worker.run_pass();

    auto const polls = feed.requests();
    ASSERT_EQ(polls.size(), 3u);
    for (auto const& poll : polls) EXPECT_EQ(poll.client_port, polls.front().client_port);
}

// The kept connection never outlives what it was opened with: after a re-pairing the poll carries
// the new credential, after a change of server it goes to the new one; and a connection the
// service closed meanwhile is opened again without a failed poll.
TEST_F(WorkerTest, AKeptFeedConnectionFollowsTheCredentialAndTheServer) {
    test::TestService first{300s};
    test::TestService second{300s};
    first.on("GET", ChangesPath, test::Reply::json(200, R"({"cursor":"1"})"));
    second.on("GET", ChangesPath, test::Reply::json(200, R"({"cursor":"1"})"));
    SyncWorker worker(services());
    worker.start();
    worker.run_pass();  // the start-up batch, dropped: not paired yet
    pair("device-token-1");
    change_config([&](AppConfig& config) {
        config.serverUrl = first.base_url();
        config.lastSyncAt = clock.now_utc();
    });
    worker.run_pass();
    ASSERT_TRUE(credentials.save_device_token("device-token-2").has_value());
    worker.run_pass();
    first.close_connection(first.last_request().client_port);
    worker.run_pass();
    EXPECT_EQ(scheduler.snapshot().nextChangePollInMs, 30'000u);  // not the delay of a failed poll
    change_config([&](AppConfig& config) { config.serverUrl = second.base_url(); });
    worker.run_pass();

    auto const polls = first.requests();
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].header("Authorization"), "Bearer device-token-1");
    EXPECT_EQ(polls[1].header("Authorization"), "Bearer device-token-2");
    EXPECT_EQ(polls[2].header("Authorization"), "Bearer device-token-2");
    EXPECT_NE(polls[2].client_port, polls[1].client_port);
    ASSERT_EQ(second.request_count(), 1u);
    EXPECT_EQ(second.last_request().header("Authorization"), "Bearer device-token-2");
}

}  // namespace
}  // namespace zvn
